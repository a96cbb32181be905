#!/usr/bin/env bash
# Builds KORVANTE with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test, then a short run of each fuzz target on its corpus.
#   scripts/test.sh
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/deps.sh" test
"$top/scripts/lint.sh" format
jobs="$(nproc)"
cmake -S "$top" -B "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BENCH=OFF >/dev/null
cmake --build "$top/build-asan" -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$top/build-asan" && ctest -j"$jobs" --output-on-failure --timeout 600 -LE long)

# Fuzz targets: a short run each over the corpus kept in the repository.
if ls "$top"/tests/fuzz/*.cpp >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S "$top" -B "$top/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DKV_FUZZ=ON -DKV_TESTS=OFF -DKV_BENCH=OFF >/dev/null
  targets=()
  for src in "$top"/tests/fuzz/*.cpp; do targets+=("$(basename "$src" .cpp)"); done
  cmake --build "$top/build-fuzz" -j"$jobs" --target "${targets[@]}"
  for src in "$top"/tests/fuzz/*.cpp; do
    name="$(basename "$src" .cpp)"
    corpus="$top/tests/fuzz/corpus/${name#fuzz_}"
    [ -d "$corpus" ] || { echo "fuzz: $name has no corpus at $corpus" >&2; exit 1; }
    scratch="$(mktemp -d)"
    echo "fuzz: $name (30 s)"
    "$top/build-fuzz/$name" -max_total_time=30 -rss_limit_mb=1024 "$scratch" "$corpus" 2>&1 | tail -n 3
    rm -rf "$scratch"
  done
fi
