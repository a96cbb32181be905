#!/usr/bin/env bash
# Builds KORVANTE with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test, then a short run of each fuzz target on its corpus, and
# ends with one line counting them: "N passed, N failed".  The exit code is
# non-zero when anything failed.
#   scripts/test.sh             JOBS=n sets the build's and the tests' parallelism (default: the cores)
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/deps.sh" test
"$top/scripts/lint.sh" format
jobs="${JOBS:-$(nproc)}"
case "$jobs" in '' | *[!0-9]* | 0) echo "test.sh: JOBS must be a whole number above 0, not \"$jobs\"" >&2; exit 2 ;; esac
passed=0
failed=0
scratch_log="$(mktemp)"
trap 'rm -f "$scratch_log"' EXIT

cmake -S "$top" -B "$top/build-asan" -DCMAKE_BUILD_TYPE=Debug -DKV_SANITIZE=ON -DKV_BENCH=OFF >/dev/null
cmake --build "$top/build-asan" -j"$jobs"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest_rc=0
(cd "$top/build-asan" && ctest -j"$jobs" --output-on-failure --timeout 600 -LE long) |
  tee "$scratch_log" || ctest_rc=$?
# ctest's own count: "NN% tests passed, F tests failed out of T".
if summary="$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$scratch_log")"; then
  total="$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$summary")"
  bad="$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$summary")"
  passed=$((passed + total - bad))
  failed=$((failed + bad))
fi
# ctest failed without counting a failure (it stopped before it could count).
if [ "$ctest_rc" -ne 0 ] && [ "$failed" -eq 0 ]; then failed=1; fi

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
    if [ ! -d "$corpus" ]; then
      echo "fuzz: $name has no corpus at $corpus" >&2
      failed=$((failed + 1))
      continue
    fi
    scratch="$(mktemp -d)"
    echo "fuzz: $name (30 s)"
    fuzz_rc=0
    "$top/build-fuzz/$name" -max_total_time=30 -rss_limit_mb=1024 "$scratch" "$corpus" \
      >"$scratch_log" 2>&1 || fuzz_rc=$?
    tail -n 3 "$scratch_log"
    rm -rf "$scratch"
    if [ "$fuzz_rc" -eq 0 ]; then
      passed=$((passed + 1))
    else
      echo "fuzz: $name failed (exit $fuzz_rc)" >&2
      failed=$((failed + 1))
    fi
  done
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
