#!/usr/bin/env bash
# Checks that the sources are formatted by the repository's .clang-format and
# clean under its .clang-tidy.
#   scripts/lint.sh           both checks (clang-tidy takes a few CPU-minutes)
#   scripts/lint.sh format    the format check only (the test command runs it)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
cd "$top"
if [ "${1:-all}" = format ]; then "$top/scripts/deps.sh" test; else "$top/scripts/deps.sh" lint; fi

mapfile -t sources < <(find src tests bench tools -name '*.cpp' -o -name '*.h' 2>/dev/null | sort)
echo "lint: clang-format on ${#sources[@]} files"
clang-format-14 --dry-run -Werror "${sources[@]}"

# Each library of src/ names in CMakeLists.txt exactly the folders its files
# include (a folder reached only through another would hide a layer).
layers_ok=true
for dir in src/*/; do
  dir="$(basename "$dir")"
  used="$({ grep -rhoE '^#include "[a-z_]+/' "src/$dir" || true; } | sed -E 's|#include "||; s|/$||' |
    { grep -vx "$dir" || true; } | sort -u | tr '\n' ' ')"
  declared="$(awk -v lib="kv_$dir" '
      $0 ~ "kv_library\\(" lib "( |\\))" { on = 1 }
      on { line = line " " $0 }
      on && /\)/ { on = 0 }
      END { if (line !~ /DEPS/) line = ""; sub(/.*DEPS/, "", line); sub(/\).*/, "", line); print line }' CMakeLists.txt |
    tr ' ' '\n' | sed -n 's/^kv_//p' | sort -u | tr '\n' ' ')"
  if [ "$used" != "$declared" ]; then
    echo "lint: src/$dir includes { $used} but CMakeLists.txt declares { $declared}" >&2
    layers_ok=false
  fi
done
$layers_ok || exit 1
[ "${1:-all}" = format ] && exit 0

# clang-tidy reads the compile commands of a configured build (CMakeLists
# writes them); nothing is compiled.  The fuzz targets need clang's own
# configuration.
cmake -S . -B build-lint -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=ON -DKV_BENCH=ON >/dev/null
CC=clang CXX=clang++ cmake -S . -B build-lint-fuzz -DKV_FUZZ=ON -DKV_TESTS=OFF -DKV_BENCH=OFF >/dev/null
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
# tidy BUILD_DIR FILE...: clang-tidy on the files, its counts of warnings
# left out of what it prints; fails the script on any finding.
tidy() {
  local build="$1" status=0
  shift
  printf '%s\n' "$@" | xargs -P "$(nproc)" -n 4 clang-tidy-16 -p "$build" --quiet >"$log" 2>&1 ||
    status=$?
  grep -v ' warnings\? generated\.$' "$log" || true
  [ "$status" -eq 0 ] || { echo "lint: clang-tidy found faults" >&2; exit 1; }
}
mapfile -t units < <(printf '%s\n' "${sources[@]}" | grep '\.cpp$' | grep -v '^tests/fuzz/')
echo "lint: clang-tidy on ${#units[@]} files and the fuzz targets"
tidy build-lint "${units[@]}"
tidy build-lint-fuzz tests/fuzz/*.cpp
echo "lint: clean"
