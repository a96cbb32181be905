#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing KORVANTE
# need, when they are missing.  As root it installs them with apt-get;
# otherwise it names them and stops.
#   scripts/deps.sh run      packages to build and run the program
#   scripts/deps.sh package  packages to build the program and its Debian package
#   scripts/deps.sh test     packages to build and run every test as well
#   scripts/deps.sh lint     the test packages and the format and lint tools
# The Debian package's own build dependencies are the ones debian/control
# names (DEB_BUILD_PROFILES=nocheck leaves out those of its unit tests);
# dpkg-checkbuilddeps finds the missing ones and apt-get build-dep installs
# them.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"

run_pkgs=(g++ cmake make pkg-config libncurses-dev libzip-dev)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev sqlite3 libvterm-dev
           python3 python3-dbfread dbview clang libclang-rt-14-dev clang-format-14 tmux)
lint_pkgs=(clang-tidy-16)
# scripts/package.sh builds with dpkg-buildpackage (build-essential is what
# it takes for granted) and checks the package with lintian.
package_pkgs=(dpkg-dev build-essential lintian)
# The package's test reads the unpacked manual pages with man; the
# completion's test runs it over bash-completion's helpers.
test_pkgs+=("${package_pkgs[@]}" man-db bash-completion)
# The benchmarks beside sqlite3 time with GNU time and pack archives with zip.
test_pkgs+=(time zip)
# CHIRP's own CSV reader reads back the channel lists find writes.
test_pkgs+=(chirp)
# GDAL's ogrinfo, GPSBabel and xmllint read back the map files find writes,
# xmllint the SDR# list too.
test_pkgs+=(gdal-bin gpsbabel libxml2-utils)

want=("${run_pkgs[@]}")
build_deps=false
case "${1:-run}" in
  package) want+=("${package_pkgs[@]}"); build_deps=true ;;
  test) want+=("${test_pkgs[@]}"); build_deps=true ;;
  lint) want+=("${test_pkgs[@]}" "${lint_pkgs[@]}") ;;
esac
profiles=()
if [ -n "${DEB_BUILD_PROFILES:-}" ]; then profiles=(-P "$(tr -s ' ' ',' <<<"$DEB_BUILD_PROFILES")"); fi

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
# unmet_build_deps: what debian/control's Build-Depends names and the
# machine lacks, as dpkg-checkbuilddeps words it (empty when nothing is).
unmet_build_deps() {
  (cd "$top" && { dpkg-checkbuilddeps "${profiles[@]}" 2>&1 >/dev/null || true; }) |
    sed -n 's/.*Unmet build dependencies: //p'
}
unmet=""
if $build_deps && command -v dpkg-checkbuilddeps >/dev/null; then unmet="$(unmet_build_deps)"; fi
[ ${#missing[@]} -eq 0 ] && [ -z "$unmet" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  if [ ${#missing[@]} -gt 0 ]; then
    echo "KORVANTE needs these Debian packages: ${missing[*]}" >&2
    echo "Install them as root:  apt-get install ${missing[*]}" >&2
  fi
  if [ -n "$unmet" ]; then
    echo "Its Debian package needs these to build: $unmet" >&2
    echo "Install them as root:  apt-get build-dep ${profiles[*]:+${profiles[*]} }$top" >&2
  fi
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if $build_deps && [ -n "$(unmet_build_deps)" ]; then
  echo "Installing the build dependencies of debian/control: $(unmet_build_deps)"
  apt-get build-dep -y -qq --no-install-recommends "${profiles[@]}" "$top"
fi
