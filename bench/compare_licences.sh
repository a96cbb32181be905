#!/bin/sh
# `korvante-table licences` against the two fastest ways a competent user
# joins the licence files themselves, side by side on the same data.
#
#   bench/compare_licences.sh [BUILD_DIR] [RUNS] [WORK_DIR] [STATE] [LICENCES]
#
# BUILD_DIR (default build-bench) is configured as a Release build with the
# benchmarks, and gets gen_licences and korvante-table built.  In WORK_DIR
# (default /tmp/kvbench-licences; the data is kept there for later runs)
# gen_licences writes a nationwide set of LICENCES licences (default
# 1,000,000) as HD.dat, EN.dat, LO.dat, FR.dat, EM.dat, CP.dat and counts,
# and as the zip archive of them.
#
# The peers, both reading the unpacked folder (unzipping is not charged to
# them), both following the rules written at the top of
# bench/licences_join.py (record status, control points for licences
# without a city, bands left out, one row per licence, place and frequency,
# modes from the emissions, coordinates):
#   sqlite3   bench/licences_join.sql on a new database file: the needed
#             fields of the six files imported (bench/licence_fields.sh),
#             integer keys, journal and syncs off, indexes on the join
#             keys, one query writing the rows;
#   python3   bench/licences_join.py (Debian's /usr/bin/python3, standard
#             library only): the join in dictionaries, LO first.
# Then RUNS rounds (default 3), the files warm in the page cache, each
# round running in turn sqlite3, python3, `korvante-table licences` on the
# folder and on the zip archive, first with --state STATE (default CA, the
# largest), then for all states; each under GNU time (wall time and peak
# resident size), with the 1-minute load average before it.
#
# With BEFORE=/path/to/korvante-table in the environment (a build of an
# earlier commit), each round also runs that build on the folder and on the
# archive right after the tool, so that before and after are measured side
# by side under the same load; its tables must be byte for byte the tool's.
#
# After the rounds it checks that the work compared is equal: the row counts
# of the peers and of the tool (the record count in the table's header),
# printed side by side; the peers' rows field for field (numbers to 5 or 6
# decimals); the tool's call signs, frequencies (to 10 kHz) and station
# classes against the peers'.  Then the medians, and the ratio of the tool
# to the faster peer (the goals: at most 0.15 for one state and for all
# states, peak memory at most 256 MiB for one state and 1 GiB for all).  Where the rows differ the
# ratios are printed as not comparable and the script exits 1; it exits 1
# too when a run fails.
set -eu

build=${1:-build-bench}
runs=${2:-3}
work=${3:-/tmp/kvbench-licences}
state=${4:-CA}
licences=${5:-1000000}
src=$(cd "$(dirname "$0")/.." && pwd)
python=/usr/bin/python3
before=${BEFORE:-}

for c in sqlite3 zip awk cut; do
  command -v "$c" > /dev/null || { echo "compare_licences: $c is not installed" >&2; exit 2; }
done
for c in /usr/bin/time "$python"; do
  [ -x "$c" ] || { echo "compare_licences: $c is not installed" >&2; exit 2; }
done

cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_SANITIZE=OFF -DKV_TESTS=ON \
  -DKV_BENCH=ON > /dev/null
cmake --build "$build" -j4 --target gen_licences korvante-table > /dev/null
tool=$(cd "$build" && pwd)/korvante-table

data="$work/data"
out="$work/out"
mkdir -p "$data" "$out"
stamp="$data/.made-with"
want="licences $licences seed 1, six files"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ] || [ ! -f "$data/l_LMpriv.zip" ]; then
  rm -f "$stamp" "$data"/*.dat "$data/l_LMpriv.zip"
  echo "== generating $licences licences in $data"
  "$build/gen_licences" --out "$data" --licences "$licences" --zip
  echo "$want" > "$stamp"
fi

# sql IN-STATE OUTPUT: the sqlite3 peer's script.
sql() {
  sed -e "s|@FIELDS@|$src/bench/licence_fields.sh|g" -e "s|@DATA@|$data|g" \
    -e "s|@IN_STATE@|$1|" -e "s|@OUT@|$2|" "$src/bench/licences_join.sql"
}
sql "AND l.state = '$state'" "$out/sqlite-one.txt" > "$work/one.sql"
sql "" "$out/sqlite-all.txt" > "$work/all.sql"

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
  printf '  %-17s %8.2f s %9.1f MiB   load %s\n' "$name" "$secs" \
    "$(echo "$kib" | awk '{print $1 / 1024}')" "$l"
}
# sqlite_run NAME SQL: a timed run of sqlite3 on a new database file.
sqlite_run() {
  rm -f "$work/t.db"
  measure "$1" sqlite3 "$work/t.db" < "$2"
  rm -f "$work/t.db"
}

echo "== records: $(awk 'NR > 1 { sub(/.*\//, "", $2); printf "%s %s  ", $2, $1 }' "$data/counts")"
echo "== $runs rounds; state $state; $(nproc) cores; load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
r=1
while [ "$r" -le "$runs" ]; do
  echo "round $r"
  sqlite_run sqlite-one "$work/one.sql"
  measure python-one "$python" "$src/bench/licences_join.py" "$data" "$state" "$out/python-one.txt"
  measure folder-one "$tool" licences "$data" --state "$state" --out "$out/dir-one.dbf" --force
  measure zip-one "$tool" licences "$data/l_LMpriv.zip" --state "$state" \
    --out "$out/zip-one.dbf" --force
  if [ -n "$before" ]; then
    measure before-folder-one "$before" licences "$data" --state "$state" \
      --out "$out/before-dir-one.dbf" --force
    measure before-zip-one "$before" licences "$data/l_LMpriv.zip" --state "$state" \
      --out "$out/before-zip-one.dbf" --force
  fi
  sqlite_run sqlite-all "$work/all.sql"
  measure python-all "$python" "$src/bench/licences_join.py" "$data" "" "$out/python-all.txt"
  measure folder-all "$tool" licences "$data" --out "$out/dir-all.dbf" --force
  measure zip-all "$tool" licences "$data/l_LMpriv.zip" --out "$out/zip-all.dbf" --force
  if [ -n "$before" ]; then
    measure before-folder-all "$before" licences "$data" --out "$out/before-dir-all.dbf" --force
    measure before-zip-all "$before" licences "$data/l_LMpriv.zip" \
      --out "$out/before-zip-all.dbf" --force
  fi
  r=$((r + 1))
done

# Equal work: the same rows from the peers, field for field, and the same
# count, call signs and frequencies from the tool.
dbf_records() { od -An -tu4 -j4 -N4 "$1" | tr -d ' '; }
peer_rows() {
  awk -F'|' -v OFS='|' '{
    $1 = sprintf("%.5f", $1)
    if ($8 != "") $8 = sprintf("%.6f", $8)
    if ($9 != "") $9 = sprintf("%.6f", $9)
    print }' "$1" | LC_ALL=C sort
}
keys_dbf() {
  "$tool" export "$1" --separator tab --lf | awk -F'\t' '
    NR == 1 {
      for (i = 1; i <= NF; i++) { if ($i == "FREQUENCY") fq = i; if ($i == "CALLSIGN") cs = i; if ($i == "CLASS") cl = i }
      next
    }
    { c = $cl; sub(/ +$/, "", c); printf "%s %d %s\n", $cs, int($fq * 100 + 1e-6), c }' | LC_ALL=C sort
}
keys_peer() { awk -F'|' '{ printf "%s %d %s\n", $4, int($1 * 100 + 1e-6), $10 }' "$1" | LC_ALL=C sort; }
peers_same=yes
tool_same=yes
for k in one all; do
  n_sql=$(wc -l < "$out/sqlite-$k.txt")
  n_py=$(wc -l < "$out/python-$k.txt")
  n_dir=$(dbf_records "$out/dir-$k.dbf")
  n_zip=$(dbf_records "$out/zip-$k.dbf")
  echo "rows, $k: sqlite3 $n_sql, python3 $n_py, licences (folder) $n_dir, licences (zip) $n_zip"
  peer_rows "$out/sqlite-$k.txt" > "$work/rows-sqlite.txt"
  peer_rows "$out/python-$k.txt" > "$work/rows-python.txt"
  if ! cmp -s "$work/rows-sqlite.txt" "$work/rows-python.txt"; then
    echo "rows, $k: sqlite3 and python3 differ:" >&2
    diff "$work/rows-sqlite.txt" "$work/rows-python.txt" | head -6 >&2
    peers_same=no
  fi
  if [ "$n_dir" -ne "$n_sql" ] || [ "$n_zip" -ne "$n_sql" ]; then
    tool_same=no
  else
    keys_dbf "$out/dir-$k.dbf" > "$work/keys-dbf.txt"
    keys_peer "$out/sqlite-$k.txt" > "$work/keys-peer.txt"
    if ! cmp -s "$work/keys-dbf.txt" "$work/keys-peer.txt"; then
      echo "rows, $k: the tool's call signs, frequencies or classes differ from the peers'" >&2
      diff "$work/keys-dbf.txt" "$work/keys-peer.txt" | head -6 >&2
      tool_same=no
    fi
  fi
done
[ "$peers_same" = yes ] || { echo "compare_licences: the peers do not give the same rows" >&2; exit 1; }
# The header's date of last update is the day of the run: the same for both.
if [ -n "$before" ]; then
  for k in dir-one zip-one dir-all zip-all; do
    if cmp -s "$out/$k.dbf" "$out/before-$k.dbf"; then
      echo "tables, $k: byte for byte the same as BEFORE's"
    else
      echo "tables, $k: differ from BEFORE's" >&2
      tool_same=no
    fi
  done
fi

echo "== medians of $runs rounds"
awk -v st="$state" -v same="$tool_same" '
  { t[$1] = t[$1] " " $2; m[$1] = ($3 > m[$1] ? $3 : m[$1]) }
  function median(list,   a, n, i, j, x) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j > 0 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END {
    ok = 1
    split("one all", sc, " ")
    for (i = 1; i <= 2; i++) {
      k = sc[i]; s = median(t["sqlite-" k]); p = median(t["python-" k])
      best = (s < p ? s : p); peer = (s < p ? "sqlite3" : "python3")
      printf "%s: sqlite3 %.2f s (peak %.0f MiB), python3 %.2f s (peak %.0f MiB)\n",
        (k == "one" ? "state " st : "all states"), s, m["sqlite-" k] / 1024, p, m["python-" k] / 1024
      nsrc = split(("before-folder-" k in t) ? "folder zip before-folder before-zip" : "folder zip", src, " ")
      for (j = 1; j <= nsrc; j++) {
        n = src[j] "-" k; v = median(t[n]); lim = (k == "one" ? 256 : 1024)
        if (same == "yes")
          printf "  licences %-13s %7.2f s  ratio to %s %.3f (goal <= 0.15)  peak %6.1f MiB (goal <= %d)\n",
            src[j], v, peer, v / best, m[n] / 1024, lim
        else
          printf "  licences %-13s %7.2f s  (ratio to %s %.3f: NOT comparable, the rows differ)  peak %6.1f MiB (goal <= %d)\n",
            src[j], v, peer, v / best, m[n] / 1024, lim
        if (src[j] !~ /^before/ && (v > 0.15 * best || m[n] / 1024 > lim)) ok = 0
      }
    }
    print "goals: " (same != "yes" ? "not judged (the tool does other work than the peers)" : (ok ? "met" : "NOT met"))
  }' "$results"
echo "load at end: $(cut -d' ' -f1-3 /proc/loadavg)"
[ "$tool_same" = yes ] || { echo "compare_licences: the tool and the peers do not give the same rows" >&2; exit 1; }
