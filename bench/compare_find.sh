#!/usr/bin/env bash
# korvante-table find beside sqlite3 on the same five questions, on the
# 1,000,000-record sample table (MODE, LATITUDE and LONGITUDE included).
#
#   bench/compare_find.sh [BUILD_DIR] [WORK_DIR] [RUNS]
#
# BUILD_DIR (default build-bench) gets korvante-table built (configured as
# a Release build when the folder is new).  WORK_DIR (default /tmp/kv-find-bench) keeps the table, its three
# indexes and the SQLite copy between runs.  The copy holds the same live
# rows (the export of the table, deleted records left out, as find leaves
# them out), with typed columns (FREQUENCY, LATITUDE and LONGITUDE as REAL)
# and indexes on CITY, COUNTY and FREQUENCY, as a competent user sets it
# up; each sqlite3 query selects what the find command writes and orders it
# by frequency.
#
# Both sides run end to end as processes, output thrown away, timed by
# hyperfine side by side (RUNS runs each, default 20, after 3 warm-ups; the
# files are in the page cache).  Then each find runs once under strace, and
# the bytes it read from the table and from each index file are summed
# from its read and pread64 calls (strace -y names each call's file).
set -euo pipefail

src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-bench}
work=${2:-/tmp/kv-find-bench}
runs=${3:-20}
case "$build" in /*) ;; *) build="$src/$build" ;; esac
# A build folder made before (a Release one) is used as it is configured.
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF -DKV_BENCH=OFF > /dev/null
fi
cmake --build "$build" -j"${JOBS:-4}" --target korvante-table > /dev/null
tool="$build/korvante-table"

mkdir -p "$work"
cd "$work"
if [ ! -f frequenc.dbf ] || [ ! -f freq.ntx ]; then
  "$tool" sample --records 1000000 --seed 1 --index --force > /dev/null
fi
if [ ! -f find.sqlite ]; then
  "$tool" export --lf --out rows.csv --force > /dev/null
  rm -f find.sqlite
  sqlite3 find.sqlite <<'SQL'
PRAGMA journal_mode = OFF;
PRAGMA synchronous = OFF;
CREATE TABLE f (frequency REAL, licensee TEXT, service TEXT, callsign TEXT, city TEXT,
                county TEXT, mode TEXT, latitude REAL, longitude REAL);
.import --csv --skip 1 rows.csv f
UPDATE f SET latitude = NULL WHERE latitude = '';
UPDATE f SET longitude = NULL WHERE longitude = '';
CREATE INDEX f_city ON f (city);
CREATE INDEX f_county ON f (county);
CREATE INDEX f_frequency ON f (frequency);
ANALYZE;
SQL
  rm -f rows.csv
fi

# The questions: a county's channels for a scanner (one row per frequency,
# the licensees of each joined); a band within a county; a frequency within
# 12.5 kHz; a licensee's name anywhere in the table; everything within 30 km
# of Harrisburg (a box on the coordinates first, then the great-circle
# distance).
lat=40.2732
lon=-76.8867
# (The negative longitude in parentheses: "--" would start an SQL comment.)
box="latitude BETWEEN ($lat) - 30/111.2 AND ($lat) + 30/111.2
     AND longitude BETWEEN ($lon) - 30/(111.2*cos(radians($lat)))
                       AND ($lon) + 30/(111.2*cos(radians($lat)))"
dist="2*6371.0088*asin(sqrt(pow(sin(radians(latitude - ($lat))/2),2)
     + cos(radians($lat))*cos(radians(latitude))*pow(sin(radians(longitude - ($lon))/2),2)))"
names=(chirp-county band-in-county freq-within licensee-substring radius)
finds=(
  "find --county DAUPHIN --format chirp"
  "find --county DAUPHIN --band 150-160 --format csv"
  "find --freq 155.46 --within 12.5 --format csv"
  "find --licensee FIRE --format csv"
  "find --near $lat,$lon --radius 30 --format csv"
)
sqls=(
  "SELECT frequency, min(licensee), min(callsign), min(service), min(city), min(mode),
          group_concat(DISTINCT licensee) FROM f WHERE county = 'DAUPHIN'
          GROUP BY frequency ORDER BY frequency"
  "SELECT * FROM f WHERE county = 'DAUPHIN' AND frequency BETWEEN 150 AND 160
          ORDER BY frequency"
  "SELECT * FROM f WHERE frequency BETWEEN 155.4475 AND 155.4725 ORDER BY frequency"
  "SELECT * FROM f WHERE licensee LIKE '%FIRE%' ORDER BY frequency"
  "SELECT * FROM f WHERE $box AND $dist <= 30 ORDER BY frequency"
)

echo "load: $(cut -d' ' -f1-3 /proc/loadavg) (1, 5, 15 min) on $(nproc) cores"
printf '%-20s %10s %10s %8s %8s\n' question find_ms sqlite_ms ratio rows
for i in "${!names[@]}"; do
  read -r -a fargs <<< "${finds[$i]}"
  q=$(echo "${sqls[$i]}" | tr '\n' ' ')
  hyperfine -N --warmup 3 --runs "$runs" --export-json "$work/${names[$i]}.json" \
    "$tool ${finds[$i]}" "sqlite3 -csv -header find.sqlite \"$q\"" > /dev/null 2>&1
  rows=$("$tool" "${fargs[@]}" 2> /dev/null | tail -n +2 | wc -l)
  python3 - "$work/${names[$i]}.json" "${names[$i]}" "$rows" <<'PY'
import json, statistics, sys
r = json.load(open(sys.argv[1]))["results"]
a, b = (statistics.median(x["times"]) * 1000 for x in r)
print("%-20s %10.1f %10.1f %8.3f %8s" % (sys.argv[2], a, b, a / b, sys.argv[3]))
PY
done

echo
echo "bytes read by find (strace -y over read and pread64):"
rec=$(python3 -c "import struct,sys; h=open('frequenc.dbf','rb').read(12); print(struct.unpack('<H', h[10:12])[0])")
for i in 0 1 2 3 4; do
  read -r -a fargs <<< "${finds[$i]}"
  strace -f -y -e trace=read,pread64 -o "$work/trace.txt" "$tool" "${fargs[@]}" > "$work/out.txt" 2> /dev/null
  python3 - "$work/trace.txt" "${names[$i]}" "$rec" <<'PY'
import re, sys
# With -f, a call another thread interrupts is split in two lines: the
# first names the file ("<unfinished ...>"), the second ("resumed") the
# result; both are joined by the thread's id.
by, pending = {}, {}
call = re.compile(r'^(\d+)\s+(?:read|pread64)\(\d+<([^>]*)>')
done = re.compile(r'=\s+(\d+)\s*$')
resumed = re.compile(r'^(\d+)\s+<\.\.\. (?:read|pread64) resumed>')
for line in open(sys.argv[1]):
    line = line.rstrip('\n')
    m = call.match(line)
    if m:
        name = m.group(2).rsplit('/', 1)[-1]
        if line.endswith('<unfinished ...>'):
            pending[m.group(1)] = name
            continue
    else:
        r = resumed.match(line)
        if not r or r.group(1) not in pending:
            continue
        name = pending.pop(r.group(1))
    d = done.search(line)
    if d and name.endswith(('.dbf', '.ntx')):
        by[name] = by.get(name, 0) + int(d.group(1))
print("%-20s %s" % (sys.argv[2], ", ".join("%s %s bytes" % (k, format(v, ",")) for k, v in sorted(by.items()))))
PY
done
echo "(a record is $rec bytes; an index page 1,024)"
