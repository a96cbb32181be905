#!/bin/sh
# Times `korvante-table import` against sqlite3's `.import` on the same CSV.
#
#   bench/bench_import.sh [BUILD_DIR] [ROWS] [RUNS] [WORK_DIR]
#
# BUILD_DIR (default build-release) holds korvante-table; ROWS (default
# 1000000) records of the sample table are exported to one CSV with
# `export --deleted include` (so the CSV has exactly ROWS rows, about 64 MB
# for a million), which both programs then read, warm in the page cache:
#  - korvante-table import CSV --out WORK/frequenc.dbf --force (both passes,
#    the write, fsync and rename included);
#  - korvante-table import ... --index (the three index files built too);
#  - sqlite3 WORK/t.db ".import --csv CSV t" into a new database file each
#    run (the table made from the header row, default settings).
# Each figure is the best of RUNS (default 3) wall-clock runs; the script
# prints them and the ratio of import to sqlite3 (the goal: at most 2).
set -eu

build=${1:-build-release}
rows=${2:-1000000}
runs=${3:-3}
work=${4:-$(mktemp -d "${TMPDIR:-/tmp}/kvbench-import.XXXXXX")}
tool="$build/korvante-table"
[ -x "$tool" ] || { echo "bench_import: no $tool (build it first)" >&2; exit 2; }
command -v sqlite3 > /dev/null || { echo "bench_import: sqlite3 is not installed" >&2; exit 2; }
mkdir -p "$work"
csv="$work/data.csv"

now() { date +%s.%N; }
# best_of CMD...: runs CMD RUNS times, prints the least wall-clock seconds.
best_of() {
  best=""
  i=0
  while [ "$i" -lt "$runs" ]; do
    t0=$(now)
    "$@" > /dev/null 2>&1
    t1=$(now)
    best=$(echo "$t0 $t1 ${best:-1e30}" | awk '{ d = $2 - $1; print (d < $3 ? d : $3) }')
    i=$((i + 1))
  done
  echo "$best"
}

"$tool" sample --records "$rows" --out "$work/sample.dbf" --force > /dev/null
"$tool" export "$work/sample.dbf" --deleted include --out "$csv" --force > /dev/null
cat "$csv" > /dev/null  # warm
bytes=$(wc -c < "$csv")

import_plain() { "$tool" import "$csv" --out "$work/frequenc.dbf" --force; }
import_index() { "$tool" import "$csv" --out "$work/frequenc.dbf" --force --index; }
sqlite_import() { rm -f "$work/t.db" && sqlite3 "$work/t.db" ".import --csv $csv t"; }

t_import=$(best_of import_plain)
t_index=$(best_of import_index)
t_sqlite=$(best_of sqlite_import)

# The same rows on both sides.
n=$(sqlite3 "$work/t.db" "select count(*) from t")
[ "$n" -eq "$rows" ] || { echo "bench_import: sqlite3 holds $n rows, not $rows" >&2; exit 1; }

echo "rows: $rows, CSV: $bytes bytes, best of $runs"
awk -v a="$t_import" -v b="$t_index" -v s="$t_sqlite" 'BEGIN {
  printf "korvante-table import           %7.3f s  (%.2f x sqlite3)\n", a, a / s
  printf "korvante-table import --index   %7.3f s  (%.2f x sqlite3)\n", b, b / s
  printf "sqlite3 .import                 %7.3f s\n", s
  printf "goal: import at most 2 x sqlite3: %s\n", (a <= 2 * s ? "met" : "NOT met")
}'
[ -n "${4:-}" ] || rm -rf "$work"
