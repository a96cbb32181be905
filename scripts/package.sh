#!/usr/bin/env bash
# Makes the Debian package korvante_VERSION_ARCH.deb as Debian builds its
# packages: dpkg-buildpackage over debian/ (whose rules build with Debian's
# flags, run the unit tests and install by CMakeLists.txt's install rules),
# then lintian on the build's .changes, which fails on an error or a
# warning.  It builds in a copy of the checkout's files (those git tracks
# and the new ones it does not ignore), so that neither the checkout nor
# the folder above it is left with the build's files; only the .deb is
# kept.  Like scripts/run.sh and scripts/test.sh, as root it first installs
# the Debian packages it needs, debian/control's build dependencies
# included, and as another user names the missing ones and stops.
#   scripts/package.sh [OUT]  the package in OUT (default: the checkout's top folder)
#   JOBS=n sets the build's parallelism (default: the cores).
#   DEB_BUILD_OPTIONS=nocheck builds without the unit tests, which then
#   need not be installed.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -gt 1 ]; then
  echo "usage: scripts/package.sh [OUT]" >&2
  exit 2
fi
out="${1:-$top}"
jobs="${JOBS:-$(nproc)}"
case "$jobs" in '' | *[!0-9]* | 0) echo "package.sh: JOBS must be a whole number above 0, not \"$jobs\"" >&2; exit 2 ;; esac
# Without the tests, without their build dependencies too.
case " ${DEB_BUILD_OPTIONS:-} " in
  *" nocheck "*) export DEB_BUILD_PROFILES="${DEB_BUILD_PROFILES:+$DEB_BUILD_PROFILES }nocheck" ;;
esac
"$top/scripts/deps.sh" package

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
src="$work/korvante"
mkdir "$src"
if git -C "$top" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  # A tracked file deleted in the checkout is not copied.
  git -C "$top" ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do if [ -e "$top/$f" ] || [ -L "$top/$f" ]; then printf '%s\0' "$f"; fi; done |
    tar -C "$top" --null --files-from=- -cf - | tar -C "$src" -xf -
else
  tar -C "$top" --exclude='./.git' --exclude='./build*' --exclude='./obj-*' -cf - . | tar -C "$src" -xf -
fi

version="$(dpkg-parsechangelog -l "$src/debian/changelog" -S Version)"
arch="$(dpkg --print-architecture)"
deb="korvante_${version}_${arch}.deb"
log="$work/build.log"
echo "package.sh: dpkg-buildpackage -us -uc -b -j$jobs (DEB_BUILD_OPTIONS=${DEB_BUILD_OPTIONS:-})"
if ! (cd "$src" && dpkg-buildpackage -us -uc -b -j"$jobs") >"$log" 2>&1; then
  tail -n 60 "$log"
  echo "package.sh: dpkg-buildpackage failed (the last lines of its output above)" >&2
  exit 1
fi
lintian --fail-on error,warning "$work/korvante_${version}_${arch}.changes"
mkdir -p "$out"
mv "$work/$deb" "$out/$deb"
echo "package: $out/$deb"
