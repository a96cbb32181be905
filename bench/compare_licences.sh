#!/bin/sh
# `korvante-table licences` against sqlite3 doing the same join, side by side.
#
#   bench/compare_licences.sh [BUILD_DIR] [RUNS] [WORK_DIR] [STATE] [LICENCES]
#
# BUILD_DIR (default build-bench) is configured as a Release build with the
# benchmarks, and gets gen_licences and korvante-table built.  In WORK_DIR
# (default /tmp/kvbench-licences; the data is kept there for later runs)
# gen_licences writes a nationwide set of LICENCES licences (default
# 1,000,000: about 1,500,000 locations and 4,000,000 frequency records,
# 1.04 GB) as HD.dat, EN.dat, LO.dat and FR.dat and as the zip archive.
#
# Then RUNS rounds (default 3), each running in turn, with the files warm in
# the page cache:
#   sqlite3, one state   new database file; create the four tables (every
#                        field of the layout a column), .import the four
#                        files with .separator |, then one query joining
#                        them into the assignment rows of STATE (default CA,
#                        the largest), written to a file;
#   licences, folder     korvante-table licences DATA --state STATE
#   licences, zip        korvante-table licences DATA/l_LMpriv.zip --state STATE
#   sqlite3, all states  the same as above without the state;
#   licences, folder     korvante-table licences DATA
#   licences, zip        korvante-table licences DATA/l_LMpriv.zip
# each under GNU time for wall time and peak resident size, and the load
# average (1 minute) before it.  The query: active licences (status A),
# locations with a city, one row per licence, location number and frequency
# (DISTINCT over the identifier, location number and the frequency's value),
# the licensee's name (or first and last name) from the EN record of type L,
# service and call sign from HD, city and county in capitals from LO,
# ordered by county, city and frequency.  sqlite3 is timed from its start
# to its exit (the import, the query and the rows written); the tool from
# its start to its exit (reading, the join, the sort, the table written,
# fsync and rename).  sqlite3 reads the unpacked files in both cases:
# unzipping is not charged to it.
#
# The script prints each round, the median of each figure and the ratios
# (the goal: licences at most 0.5 x sqlite3 in time; at most 256 MiB peak for
# one state and 1 GiB for all), and checks once that both sides give the
# same rows (count, and call sign with frequency to 10 kHz per row).
set -eu

build=${1:-build-bench}
runs=${2:-3}
work=${3:-/tmp/kvbench-licences}
state=${4:-CA}
licences=${5:-1000000}
src=$(cd "$(dirname "$0")/.." && pwd)

for c in sqlite3 zip; do
  command -v "$c" > /dev/null || { echo "compare_licences: $c is not installed" >&2; exit 2; }
done
[ -x /usr/bin/time ] || { echo "compare_licences: GNU time (/usr/bin/time) is not installed" >&2; exit 2; }

cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_SANITIZE=OFF -DKV_TESTS=ON \
  -DKV_BENCH=ON > /dev/null
cmake --build "$build" -j4 --target gen_licences korvante-table > /dev/null
tool=$(cd "$build" && pwd)/korvante-table

data="$work/data"
out="$work/out"
mkdir -p "$data" "$out"
stamp="$data/.made-with"
want="licences $licences seed 1"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ] || [ ! -f "$data/l_LMpriv.zip" ]; then
  rm -f "$stamp"
  echo "== generating $licences licences in $data"
  "$build/gen_licences" --out "$data" --licences "$licences" --zip
  echo "$want" > "$stamp"
fi

# cols N POS=NAME...: the column list of an N-field record, named where given.
cols() {
  n=$1
  shift
  awk -v n="$n" -v names="$*" 'BEGIN {
    k = split(names, kv, " ")
    for (i = 1; i <= k; i++) { split(kv[i], p, "="); name[p[1]] = p[2] }
    for (i = 1; i <= n; i++) printf "%s%s TEXT", (i > 1 ? ", " : ""), (i in name ? name[i] : "f" i)
  }'
}

cat > "$work/load.sql" << EOF
CREATE TABLE hd ($(cols 51 1=rt 2=usi 5=callsign 6=status 7=service));
CREATE TABLE en ($(cols 30 1=rt 2=usi 6=type 8=name 9=first 11=last));
CREATE TABLE lo ($(cols 51 1=rt 2=usi 9=locnum 13=city 14=county 15=state));
CREATE TABLE fr ($(cols 30 1=rt 2=usi 7=locnum 8=antenna 11=freq));
.separator |
.import $data/HD.dat hd
.import $data/EN.dat en
.import $data/LO.dat lo
.import $data/FR.dat fr
.mode list
.separator |
EOF

# query WHERE-EXTRA OUTPUT: the join as one query.
query() {
  cat << EOF
.output $2
SELECT frequency, licensee, service, callsign, city, county FROM (
  SELECT DISTINCT h.usi, l.locnum, CAST(f.freq AS REAL) AS frequency,
    CASE WHEN e.name <> '' THEN e.name ELSE trim(e.first || ' ' || e.last) END AS licensee,
    h.service AS service, h.callsign AS callsign,
    upper(l.city) AS city, upper(l.county) AS county
  FROM hd h
  JOIN lo l ON l.usi = h.usi
  JOIN fr f ON f.usi = l.usi AND f.locnum = l.locnum
  LEFT JOIN en e ON e.usi = h.usi AND e.type = 'L'
  WHERE h.status = 'A' AND l.city <> ''$1)
ORDER BY county, city, frequency;
EOF
}
{ cat "$work/load.sql"; query " AND l.state = '$state'" "$out/sqlite-one.txt"; } > "$work/one.sql"
{ cat "$work/load.sql"; query "" "$out/sqlite-all.txt"; } > "$work/all.sql"

cat "$data"/*.dat "$data/l_LMpriv.zip" > /dev/null  # warm

results="$work/results.txt"
: > "$results"
load1() { cut -d' ' -f1 /proc/loadavg; }
# measure NAME CMD...: one timed run, appended to the results as
# "NAME seconds peak-KiB load".
measure() {
  name=$1
  shift
  l=$(load1)
  if ! /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" > "$work/last.log" 2>&1; then
    echo "compare_licences: $name failed:" >&2
    tail -20 "$work/last.log" >&2
    exit 1
  fi
  secs=$(tail -1 "$work/time.txt" | cut -d' ' -f1)
  kib=$(tail -1 "$work/time.txt" | cut -d' ' -f2)
  echo "$name $secs $kib $l" >> "$results"
  printf '  %-22s %8.2f s %9.1f MiB   load %s\n' "$name" "$secs" "$(echo "$kib" | awk '{print $1 / 1024}')" "$l"
}
# sqlite_run NAME SQL: a timed run of sqlite3 on a new database file.
sqlite_run() {
  rm -f "$work/t.db"
  measure "$1" sqlite3 "$work/t.db" < "$2"
  rm -f "$work/t.db"
}

echo "== records: $(tail -4 "$data/counts" | tr -d '\r' | tr '\n' ' ')"
echo "== $runs rounds; state $state; $(nproc) cores; load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
r=1
while [ "$r" -le "$runs" ]; do
  echo "round $r"
  sqlite_run sqlite-one "$work/one.sql"
  measure folder-one "$tool" licences "$data" --state "$state" --out "$out/dir-one.dbf" --force
  measure zip-one "$tool" licences "$data/l_LMpriv.zip" --state "$state" --out "$out/zip-one.dbf" --force
  sqlite_run sqlite-all "$work/all.sql"
  measure folder-all "$tool" licences "$data" --out "$out/dir-all.dbf" --force
  measure zip-all "$tool" licences "$data/l_LMpriv.zip" --out "$out/zip-all.dbf" --force
  r=$((r + 1))
done

# The same rows on both sides: the record count in the table's header, and
# the multiset of call sign and frequency (to 10 kHz, clear of rounding).
dbf_records() { od -An -tu4 -j4 -N4 "$1" | tr -d ' '; }
keys_dbf() {
  "$tool" export "$1" --separator tab --lf | awk -F'\t' '
    NR == 1 { for (i = 1; i <= NF; i++) { if ($i == "FREQUENCY") fq = i; if ($i == "CALLSIGN") cs = i }; next }
    { printf "%s %d\n", $cs, int($fq * 100 + 1e-6) }' | LC_ALL=C sort
}
keys_sqlite() { awk -F'|' '{ printf "%s %d\n", $4, int($1 * 100 + 1e-6) }' "$1" | LC_ALL=C sort; }
same=yes
for k in one all; do
  n_sql=$(wc -l < "$out/sqlite-$k.txt")
  for s in dir zip; do
    n_kv=$(dbf_records "$out/$s-$k.dbf")
    echo "rows, $k: sqlite3 $n_sql, licences ($s) $n_kv"
    [ "$n_sql" -eq "$n_kv" ] || same=no
  done
  keys_dbf "$out/dir-$k.dbf" > "$work/keys-dbf.txt"
  keys_sqlite "$out/sqlite-$k.txt" > "$work/keys-sqlite.txt"
  if ! cmp -s "$work/keys-dbf.txt" "$work/keys-sqlite.txt"; then
    echo "rows, $k: call signs and frequencies differ" >&2
    same=no
  fi
done

echo "== medians of $runs rounds"
awk -v st="$state" '
  { t[$1] = t[$1] " " $2; m[$1] = ($3 > m[$1] ? $3 : m[$1]); ld[$1] = ld[$1] " " $4 }
  function median(list,   a, n, i, j, x) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j > 0 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END {
    ok = 1
    split("one all", sc, " ")
    for (i = 1; i <= 2; i++) {
      k = sc[i]; s = median(t["sqlite-" k])
      printf "%s: sqlite3 %.2f s (peak %.0f MiB)\n", (k == "one" ? "state " st : "all states"), s, m["sqlite-" k] / 1024
      split("folder zip", src, " ")
      for (j = 1; j <= 2; j++) {
        n = src[j] "-" k; v = median(t[n]); lim = (k == "one" ? 256 : 1024)
        printf "  licences %-6s %7.2f s  ratio %.3f (goal <= 0.5)  peak %6.1f MiB (goal <= %d)\n", src[j], v, v / s, m[n] / 1024, lim
        if (v > 0.5 * s || m[n] / 1024 > lim) ok = 0
      }
    }
    print "goals: " (ok ? "met" : "NOT met")
  }' "$results"
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$same" = yes ] || { echo "compare_licences: the two sides do not give the same rows" >&2; exit 1; }
