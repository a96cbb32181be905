#!/usr/bin/env bash
# Tests the Debian package as scripts/package.sh makes it, with
# dpkg-buildpackage over debian/ (without the unit tests, which the suite
# runs itself) and lintian on its .changes (an error or a warning fails the
# build): the package is read with dpkg-deb and unpacked into a scratch
# folder, where its programs and manual pages are run.  Nothing is installed
# into the machine: the build dependencies must be there already.
#   tests/e2e/package_test.sh VERSION     VERSION: the project's, as CMakeLists.txt sets it
# Prints each failed check and a count; exits non-zero when one failed.
set -euo pipefail
top="$(cd "$(dirname "$0")/../.." && pwd)"
version="$1"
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

unmet="$(cd "$top" && dpkg-checkbuilddeps -P nocheck 2>&1)" || {
  echo "package_test: $unmet (scripts/deps.sh test installs them)"
  exit 1
}
# What a build in the checkout would leave there, before and after.
leftovers() { (cd "$top" && { ls -d obj-* debian/korvante debian/.debhelper debian/files 2>/dev/null || true; }); }
before="$(leftovers)"
DEB_BUILD_OPTIONS=nocheck "$top/scripts/package.sh" "$scratch" >"$scratch/package.log" 2>&1 || {
  cat "$scratch/package.log"
  echo "package_test: scripts/package.sh failed"
  exit 1
}
check "the build left files in the checkout: $(leftovers)" [ "$(leftovers)" = "$before" ]
arch="$(dpkg --print-architecture)"
deb="$scratch/korvante_${version}_${arch}.deb"
if [ ! -f "$deb" ]; then
  cat "$scratch/package.log"
  echo "package_test: no $deb (is debian/changelog's version $version?)"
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
check "Section is not hamradio" [ "$(dpkg-deb -f "$deb" Section)" = hamradio ]
check "dpkg-deb -I shows no description" grep -q '^ Description: radio frequency' <(dpkg-deb -I "$deb")

# Every file with its mode and owner; folders are root's and 0755.
listing="$(dpkg-deb -c "$deb")"
files="$(awk '$1 !~ /^d/ { print $1, $2, $6 }' <<<"$listing" | sort)"
wanted="$(sort <<'EOF'
-rwxr-xr-x root/root ./usr/bin/korvante
-rwxr-xr-x root/root ./usr/bin/korvante-table
-rw-r--r-- root/root ./usr/share/bash-completion/completions/korvante-table
-rw-r--r-- root/root ./usr/share/doc/korvante/README.md.gz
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
# The licence: the packaged copyright file gives every file the Expat
# licence in LICENSE's words (the MIT licence), which the README names.
copyright="$x/usr/share/doc/korvante/copyright"
check "copyright does not put Files: * under License: Expat" \
  grep -Pzq '\nFiles: \*\nCopyright: [^\n]+\nLicense: Expat\n' "$copyright"
# words: the text's words, one space apart, without the copyright format's
# paragraph marks.
words() { tr -s ' \n' '  ' | sed 's/^ //; s/ $//'; }
licence_text="$(sed -n '/^Permission is hereby granted/,$p' "$top/LICENSE" | words)"
copyright_text="$(awk '/^License: Expat$/ { n++; next }
  n == 2 && /^ / { sub(/^ /, ""); if ($0 != ".") print }' "$copyright" | words)"
check "LICENSE is not the MIT licence" [ "$(head -n 1 "$top/LICENSE")" = "MIT License" ]
same_licence() { [ -n "$licence_text" ] && [ "$copyright_text" = "$licence_text" ]; }
check "copyright's Expat text is not LICENSE's:
$copyright_text" same_licence
check "the README does not name the MIT licence" grep -q "under the MIT licence" "$top/README.md"
# shellcheck disable=SC2016  # the inner shell expands $1
check "the completion does not load" \
  bash -c 'source "$1" && complete -p korvante-table >/dev/null' _ "$x/usr/share/bash-completion/completions/korvante-table"

echo "package_test: $checks checks, $failed failed"
[ "$failed" -eq 0 ]
