#!/usr/bin/env bash
# Tests the Debian package made from the programs of a build folder: it is
# built by scripts/package.sh (which fails on a lintian error), then read
# with dpkg-deb and unpacked into a scratch folder, where its programs and
# manual pages are run.  Nothing is installed into the machine.
#   tests/e2e/package_test.sh BUILD
# Prints each failed check and a count; exits non-zero when one failed.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "$1" && pwd)"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT

checks=0
failed=0
# check WHAT CONDITION...: counts the check; names WHAT when the condition fails.
check() {
  local what="$1"
  shift
  checks=$((checks + 1))
  if ! "$@"; then
    echo "package_test: $what"
    failed=$((failed + 1))
  fi
}

# A test build's programs are large; a light compression keeps the test quick.
DPKG_DEB_COMPRESSOR_TYPE=gzip DPKG_DEB_COMPRESSOR_LEVEL=1 \
  "$top/scripts/package.sh" "$build" "$scratch" >"$scratch/package.log" 2>&1 || {
  cat "$scratch/package.log"
  echo "package_test: scripts/package.sh failed"
  exit 1
}
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
arch="$(dpkg --print-architecture)"
deb="$scratch/korvante_${version}_${arch}.deb"
if [ ! -f "$deb" ]; then
  cat "$scratch/package.log"
  echo "package_test: no $deb"
  exit 1
fi

# The control fields, and a dependency (with its least version, as
# dpkg-shlibdeps writes it) on each library the programs link to.
check "Package is not korvante" [ "$(dpkg-deb -f "$deb" Package)" = korvante ]
check "Version is not $version" [ "$(dpkg-deb -f "$deb" Version)" = "$version" ]
check "Architecture is not $arch" [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ]
depends="$(dpkg-deb -f "$deb" Depends)"
# depends_on LIB: Depends names LIB with a least version.
depends_on() { [[ ", $depends" == *", $1 (>= "* ]]; }
for lib in libc6 libstdc++6 libncursesw6 libtinfo6 libzip4; do
  check "Depends ($depends) has no $lib (>= ...)" depends_on "$lib"
done
check "dpkg-deb -I shows no description" grep -q '^ Description: radio frequency' <(dpkg-deb -I "$deb")

# Every file with its mode and owner; folders are root's and 0755.
listing="$(dpkg-deb -c "$deb")"
files="$(awk '$1 !~ /^d/ { print $1, $2, $6 }' <<<"$listing" | sort)"
wanted="$(sort <<'EOF'
-rwxr-xr-x root/root ./usr/bin/korvante
-rwxr-xr-x root/root ./usr/bin/korvante-table
-rw-r--r-- root/root ./usr/share/bash-completion/completions/korvante-table
-rw-r--r-- root/root ./usr/share/doc/korvante/README.md
-rw-r--r-- root/root ./usr/share/doc/korvante/changelog.gz
-rw-r--r-- root/root ./usr/share/doc/korvante/copyright
-rw-r--r-- root/root ./usr/share/man/man1/korvante-table.1.gz
-rw-r--r-- root/root ./usr/share/man/man1/korvante.1.gz
EOF
)"
check "the files are
$files
not
$wanted" [ "$files" = "$wanted" ]
odd_dirs="$(awk '$1 ~ /^d/ && ($1 != "drwxr-xr-x" || $2 != "root/root")' <<<"$listing")"
check "folders not root's with 0755: $odd_dirs" [ -z "$odd_dirs" ]

# The unpacked programs and pages work from where they are.
x="$scratch/x"
dpkg-deb -x "$deb" "$x"
check "korvante --version" [ "$("$x/usr/bin/korvante" --version)" = "korvante $version" ]
check "korvante-table --version" [ "$("$x/usr/bin/korvante-table" --version)" = "korvante-table $version" ]
table="$scratch/frequenc.dbf"
check "korvante-table sample failed" "$x/usr/bin/korvante-table" sample --records 40 --out "$table" >/dev/null
# A dBASE III table: its version byte, then the record count at byte 4.
check "the sample is not a table of 40 records" \
  [ "$(od -An -tu1 -N1 "$table" | xargs) $(od -An -tu4 -j4 -N4 "$table" | xargs)" = "3 40" ]
for page in korvante korvante-table; do
  # man warns on standard error of anything groff finds amiss.
  text="$(MANWIDTH=80 MANPAGER=cat LC_ALL=C.UTF-8 man --warnings -l \
    "$x/usr/share/man/man1/$page.1.gz" 2>"$scratch/man.err")" || true
  check "man -l $page.1.gz printed no NAME section" grep -qE "^NAME$" <<<"$text"
  check "man -l $page.1.gz does not name $page" grep -qE "^ +$page - " <<<"$text"
  check "man -l $page.1.gz warned: $(cat "$scratch/man.err")" [ ! -s "$scratch/man.err" ]
done
# shellcheck disable=SC2016  # the inner shell expands $1
check "the completion does not load" \
  bash -c 'source "$1" && complete -p korvante-table >/dev/null' _ "$x/usr/share/bash-completion/completions/korvante-table"

echo "package_test: $checks checks, $failed failed"
[ "$failed" -eq 0 ]
