#!/bin/sh
# Index builds against SQLite, GNU sort and cat, and their peak memory.
#
#   bench/compare_index_build.sh [BUILD_DIR] [RUNS] [WORK_DIR]
#
# BUILD_DIR (default build-bench, configured as a Release build with the
# benchmarks) gets bench_index_build and korvante-table built.
# In WORK_DIR (default a new folder under $TMPDIR or /tmp) it then runs:
#  - bench_index_build compare on a 1,000,000-record sample table: the city,
#    county and frequency builds (each in a fresh process), cat of the table,
#    GNU sort --parallel=1 on each index's keys, SQLite's CREATE INDEX of the
#    same three on the same rows; best of RUNS (default 5) each;
#  - bench_index_build rss on 2,000,000 and 8,000,000 records: each build in
#    a fresh process and its peak resident size;
#  - bench_index_build scale on 1,000,000, 4,000,000 and 8,000,000 records
#    (WORK_DIR/1m, 4m, 8m): RUNS rounds of a warm cat and the three builds,
#    each build's median against the n log n prediction from its own 1M time,
#    the three against the cat, peak RSS, the load before each size.
# The tables (89, 178, 356 and 712 MB) and the SQLite database stay in
# WORK_DIR for later runs.
set -eu

build=${1:-build-bench}
runs=${2:-5}
work=${3:-$(mktemp -d "${TMPDIR:-/tmp}/kvbench-index.XXXXXX")}
src=$(cd "$(dirname "$0")/.." && pwd)

command -v sort > /dev/null || { echo "compare_index_build: GNU sort is missing" >&2; exit 2; }
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=ON -DKV_BENCH=ON > /dev/null
cmake --build "$build" -j2 --target bench_index_build korvante-table > /dev/null

mkdir -p "$work/1m" "$work/2m" "$work/4m" "$work/8m"
echo "== 1,000,000 records ($work/1m)"
"$build/bench_index_build" compare --dir "$work/1m" --records 1000000 --runs "$runs"
echo "== peak memory"
"$build/bench_index_build" rss --dir "$work/2m" --records 2000000
"$build/bench_index_build" rss --dir "$work/8m" --records 8000000
echo "== builds past the memory budget"
"$build/bench_index_build" scale --dir "$work" --sizes 1000000,4000000,8000000 --runs "$runs"
