#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing KORVANTE
# need, when they are missing.  As root it installs them with apt-get;
# otherwise it names them and stops.
#   scripts/deps.sh run      packages to build and run the program
#   scripts/deps.sh package  packages to build the program and its Debian package
#   scripts/deps.sh test     packages to build and run every test as well
#   scripts/deps.sh lint     the test packages and the format and lint tools
set -euo pipefail

run_pkgs=(g++ cmake make pkg-config libncurses-dev libzip-dev)
test_pkgs=(libgtest-dev libgmock-dev libbenchmark-dev libsqlite3-dev sqlite3 libvterm-dev
           python3 python3-dbfread dbview clang libclang-rt-14-dev clang-format-14 tmux)
lint_pkgs=(clang-tidy-16)
# scripts/package.sh declares the libraries with dpkg-shlibdeps and checks the
# package with lintian.
package_pkgs=(dpkg-dev lintian)
# The package's test reads the unpacked manual pages with man; the
# completion's test runs it over bash-completion's helpers.
test_pkgs+=("${package_pkgs[@]}" man-db bash-completion)
# The benchmarks beside sqlite3 time with GNU time and pack archives with zip.
test_pkgs+=(time zip)
# CHIRP's own CSV reader reads back the channel lists find writes.
test_pkgs+=(chirp)

want=("${run_pkgs[@]}")
case "${1:-run}" in
  package) want+=("${package_pkgs[@]}") ;;
  test) want+=("${test_pkgs[@]}") ;;
  lint) want+=("${test_pkgs[@]}" "${lint_pkgs[@]}") ;;
esac

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "KORVANTE needs these Debian packages: ${missing[*]}" >&2
  echo "Install them as root:  apt-get install ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
