#!/usr/bin/env bash
# Builds the Debian package korvante_VERSION_ARCH.deb and checks it with
# lintian.  The package holds what `cmake --install` lays out under /usr
# (the install rules of CMakeLists.txt are the one list of its files), with
# the programs stripped and the manual pages compressed as Debian installs
# them, a changelog, and the shared libraries the programs need declared as
# dpkg-shlibdeps names them.  The version is the project's, as CMakeLists.txt
# sets it.
#   scripts/package.sh              a Release build with Debian's flags in build-deb; the package in the
#                                   checkout's top folder
#   scripts/package.sh BUILD [OUT]  the programs already built in the build folder BUILD; the package in OUT
#                                   (default: the current folder)
#   JOBS=n sets the Release build's parallelism (default: the cores).
#   DEBFULLNAME and DEBEMAIL, when both are set, name the maintainer.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/deps.sh" package

if [ $# -eq 0 ]; then
  jobs="${JOBS:-$(nproc)}"
  case "$jobs" in '' | *[!0-9]* | 0) echo "package.sh: JOBS must be a whole number above 0, not \"$jobs\"" >&2; exit 2 ;; esac
  build="$top/build-deb"
  out="$top"
  # Debian's compiler and linker flags for packages, all its hardening
  # included; the source paths in them are taken relative to the top folder.
  cd "$top"
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF -DKV_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
  cmake --build "$build" -j"$jobs" --target korvante korvante-table >/dev/null
elif [ $# -le 2 ]; then
  build="$(cd "$1" && pwd)"
  out="${2:-.}"
else
  echo "usage: scripts/package.sh [BUILD [OUT]]" >&2
  exit 2
fi
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt" 2>/dev/null || true)"
if [ -z "$version" ]; then
  echo "package.sh: $build is not a configured build folder of KORVANTE" >&2
  exit 2
fi
arch="$(dpkg --print-architecture)"
if [ -n "${DEBFULLNAME:-}" ] && [ -n "${DEBEMAIL:-}" ]; then
  maintainer="$DEBFULLNAME <$DEBEMAIL>"
else
  maintainer="KORVANTE developers <korvante@example.org>"
fi
# The changelog's date and the archive's timestamps: the last commit's time,
# so that the same sources give the same package.
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git -C "$top" log -1 --format=%ct 2>/dev/null || date +%s)}"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# The layout of a source package's build, which dpkg-shlibdeps expects.
root="$work/debian/korvante"
DESTDIR="$root" cmake --install "$build" --prefix /usr >/dev/null

# Debian's way with what cmake installs plainly: binaries without their
# symbols and the compiler's notes, manual pages compressed without a name or
# time in the gzip header, and modes that do not depend on the umask.
binaries=()
while IFS= read -r -d '' f; do
  if [ "$(head -c 4 "$f")" = $'\x7fELF' ]; then
    strip --remove-section=.comment --remove-section=.note "$f"
    binaries+=("$f")
  fi
done < <(find "$root" -type f -print0)
find "$root/usr/share/man" -type f -name '*.[0-9]' -exec gzip -9n {} +
find "$root" -type d -exec chmod 0755 {} +
find "$root" -type f -perm /u+x -exec chmod 0755 {} +
find "$root" -type f ! -perm /u+x -exec chmod 0644 {} +

# A version without a Debian revision makes a native package, whose
# changelog Debian keeps as changelog.gz.
doc="$root/usr/share/doc/korvante"
mkdir -p "$doc"
{
  echo "korvante ($version) unstable; urgency=medium"
  echo
  echo "  * KORVANTE $version."
  echo
  echo " -- $maintainer  $(date -R -u -d "@$SOURCE_DATE_EPOCH")"
} | gzip -9n >"$doc/changelog.gz"
chmod 0644 "$doc/changelog.gz"

# dpkg-shlibdeps finds the package's root by its DEBIAN folder, and reads
# the names of the source's packages from debian/control; an empty one
# stands for it.
mkdir -p "$root/DEBIAN"
touch "$work/debian/control"
depends="$(cd "$work" && dpkg-shlibdeps -O "${binaries[@]}" | sed -n 's/^shlibs:Depends=//p')"
if [ -z "$depends" ]; then
  echo "package.sh: dpkg-shlibdeps found no libraries for ${binaries[*]}" >&2
  exit 1
fi

# Installed-Size as dpkg-gencontrol counts it: KiB of each file, rounded up,
# and one for each folder.
size="$(find "$root" -path "$root/DEBIAN" -prune -o -printf '%y %s\n' |
  awk '{ n += $1 == "f" ? int(($2 + 1023) / 1024) : 1 } END { print n }')"
cat >"$root/DEBIAN/control" <<EOF
Package: korvante
Version: $version
Architecture: $arch
Maintainer: $maintainer
Installed-Size: $size
Depends: $depends
Section: hamradio
Priority: optional
Description: radio frequency assignments by city, county and frequency
 KORVANTE is a full-screen terminal program that answers questions about
 radio frequency assignments kept in a dBASE III table, frequenc.dbf, with
 its index files: listings of a city or a county on the screen or the
 printer, who is on one frequency, and a browser that edits the table.
 .
 The companion command korvante-table makes a sample table, imports one
 from CSV or from the public licence database, exports it as CSV and checks
 a table and its index files.
EOF
(cd "$root" && find usr -type f -print0 | sort -z | xargs -0 md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/control" "$root/DEBIAN/md5sums"

mkdir -p "$out"
deb="$out/korvante_${version}_${arch}.deb"
dpkg-deb --root-owner-group --build "$root" "$deb" >/dev/null
echo "package: $deb"
lintian --fail-on error "$deb"
