#!/bin/sh
# Times `korvante-table import` against sqlite3's `.import` on the same CSV.
#
#   bench/bench_import.sh [BUILD_DIR] [ROWS] [RUNS] [WORK_DIR]
#
# BUILD_DIR (default build-bench) holds korvante-table; ROWS (default
# 1000000) records of the sample table are exported to CSV with
# `export --deleted include` (so the CSV has exactly ROWS rows, about 64 MB
# for a million).  A second CSV quotes every field and puts a doubled quote
# and a non-ASCII letter into one field of each row (the slow paths of the
# reader).  Both programs read each CSV, warm in the page cache:
#  - korvante-table import CSV --out WORK/frequenc.dbf --force (both passes,
#    the write, fsync and rename included);
#  - korvante-table import ... --index (the three index files built too;
#    plain CSV only);
#  - sqlite3 WORK/t.db ".import --csv CSV t" into a new database file each
#    run (the table made from the header row, default settings).
# Each figure is the best of RUNS (default 3) wall-clock runs; the script
# prints them and the ratio of import to sqlite3 (the goal: at most 2).
set -eu

build=${1:-build-bench}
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

"$tool" sample --fields six --records "$rows" --out "$work/sample.dbf" --force > /dev/null
"$tool" export "$work/sample.dbf" --deleted include --out "$csv" --force > /dev/null
# The sample's text holds no commas or quotes, so quoting every field is a
# plain substitution; the second one edits the third field of each data row.
quoted="$work/quoted.csv"
tr -d '\r' < "$csv" | sed -e 's/[^,]*/"&"/g' -e '2,$ s/"\([A-Z]\)/"\1É ""Q""/2' > "$quoted"
cat "$csv" "$quoted" > /dev/null  # warm

import_plain() { "$tool" import "$csv" --out "$work/frequenc.dbf" --force; }
import_index() { "$tool" import "$csv" --out "$work/frequenc.dbf" --force --index; }
import_quoted() { "$tool" import "$quoted" --out "$work/frequenc.dbf" --force --width SERVICE=20; }
sqlite_import() { rm -f "$work/t.db" && sqlite3 "$work/t.db" ".import --csv $1 t"; }

t_import=$(best_of import_plain)
t_index=$(best_of import_index)
t_sqlite=$(best_of sqlite_import "$csv")
t_quoted=$(best_of import_quoted)
t_sqlite_quoted=$(best_of sqlite_import "$quoted")

# The same rows on both sides.
n=$(sqlite3 "$work/t.db" "select count(*) from t")
[ "$n" -eq "$rows" ] || { echo "bench_import: sqlite3 holds $n rows, not $rows" >&2; exit 1; }
for f in "$csv" "$quoted"; do
  got=$("$tool" import "$f" --out "$work/check.dbf" --force --width SERVICE=20 2> /dev/null | tr -d ,)
  case "$got" in
    *": $rows records "*) ;;
    *) echo "bench_import: import of $f gave: $got" >&2; exit 1 ;;
  esac
done

echo "rows: $rows, CSV: $(wc -c < "$csv") bytes plain, $(wc -c < "$quoted") bytes quoted; best of $runs"
awk -v a="$t_import" -v b="$t_index" -v s="$t_sqlite" -v q="$t_quoted" -v sq="$t_sqlite_quoted" 'BEGIN {
  printf "plain CSV   korvante-table import           %7.3f s  (%.2f x sqlite3)\n", a, a / s
  printf "plain CSV   korvante-table import --index   %7.3f s  (%.2f x sqlite3)\n", b, b / s
  printf "plain CSV   sqlite3 .import                 %7.3f s\n", s
  printf "quoted CSV  korvante-table import           %7.3f s  (%.2f x sqlite3)\n", q, q / sq
  printf "quoted CSV  sqlite3 .import                 %7.3f s\n", sq
  printf "goal: import at most 2 x sqlite3: %s\n", (a <= 2 * s && q <= 2 * sq ? "met" : "NOT met")
}'
[ -n "${4:-}" ] || rm -rf "$work"
