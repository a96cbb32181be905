#!/bin/sh
# The real program from outside against the sqlite3 shell, and its memory at
# the menu.
#
#   bench/compare_print_listing.sh [BUILD_DIR] [ROUNDS] [WORK_DIR]
#
# BUILD_DIR (default build-bench, configured as a Release build with the
# benchmarks) gets bench_print_listing, korvante and korvante-table built.
# In WORK_DIR (default a new folder under $TMPDIR or /tmp) it then runs:
#  - bench_print_listing listing on a 1,000,000-record sample table in
#    WORK_DIR/1m: the printed listing of the county nearest 40,000 records,
#    keys typed to the program's menu until the menu is back, against the
#    sqlite3 shell writing the same pages to a file with .output, alternating,
#    ROUNDS rounds (default 7), medians and ratio, the load before each side;
#  - bench_print_listing reads on the same table: bytes and read calls of
#    that listing warm and cold, against sqlite3's disk bytes, and one
#    pread per record against 1 MiB blocks for the county's records, and
#    those records alone from a cold cache, all their pages asked for at
#    once (the floor of a cold listing);
#  - bench_print_listing screens on the same table: write calls and bytes
#    per menu move, listing page and browser page;
#  - bench_print_listing idle on 1,000,000 and 8,000,000 records (WORK_DIR/1m
#    and WORK_DIR/8m): VmRSS at the menu after start-up built the indexes,
#    beside the same with the indexes present.
# The tables (89 and 712 MB), the indexes and the SQLite copy stay in
# WORK_DIR for later runs.
#
# With BEFORE=/path/to/korvante in the environment (a build of an earlier
# commit), listing and reads take turns with it in every round, and reads
# also runs on the small county MONTOUR (COLD_COUNTY= names another), so
# that before and after are measured side by side under the same load.
set -eu

build=${1:-build-bench}
rounds=${2:-7}
work=${3:-$(mktemp -d "${TMPDIR:-/tmp}/kvbench-print.XXXXXX")}
src=$(cd "$(dirname "$0")/.." && pwd)

[ -x /usr/bin/sqlite3 ] || { echo "compare_print_listing: /usr/bin/sqlite3 is missing" >&2; exit 2; }
cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=ON -DKV_BENCH=ON > /dev/null
cmake --build "$build" -j2 --target bench_print_listing korvante korvante-table > /dev/null

other=${BEFORE:+--other $BEFORE}
echo "== printed listing by county, 1,000,000 records ($work/1m)"
# shellcheck disable=SC2086
"$build/bench_print_listing" listing --dir "$work/1m" --records 1000000 --rounds "$rounds" $other
echo "== bytes read by the printed listing, warm and cold"
# shellcheck disable=SC2086
"$build/bench_print_listing" reads --dir "$work/1m" --rounds 3 $other
if [ -n "${BEFORE:-}" ]; then
  echo "== a small county, warm and cold"
  "$build/bench_print_listing" reads --dir "$work/1m" --rounds 5 --county "${COLD_COUNTY:-MONTOUR}" $other
fi
echo "== write calls per screen"
"$build/bench_print_listing" screens --dir "$work/1m" --rounds 3
echo "== memory at the menu"
"$build/bench_print_listing" idle --dir "$work/1m" --records 1000000 --rounds 2
"$build/bench_print_listing" idle --dir "$work/8m" --records 8000000 --rounds 2
