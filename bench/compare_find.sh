#!/usr/bin/env bash
# korvante-table find beside sqlite3 on the same five questions, on the
# 1,000,000-record sample table (MODE, LATITUDE and LONGITUDE included).
#
#   bench/compare_find.sh [BUILD_DIR] [WORK_DIR] [RUNS]
#
# BUILD_DIR (default build-bench) gets korvante-table built (configured as
# a Release build when the folder is new).  WORK_DIR (default
# /tmp/kv-find-bench) keeps the table, its three indexes and the SQLite copy
# between runs.  The copy holds the same live rows (the export of the table,
# deleted records left out, as find leaves them out), with typed columns
# (FREQUENCY, LATITUDE and LONGITUDE as REAL) and the indexes a competent
# user makes for these questions: CITY, COUNTY and FREQUENCY alone, (COUNTY,
# FREQUENCY) for a band within a county, and (LATITUDE, LONGITUDE) for the
# box around a point; each sqlite3 query selects what the find command
# writes and orders it by frequency.
#
# First each question's answers are compared: the frequencies both sides
# give, row for row in order (to 4 decimals), must be the same, or the
# script stops before timing anything.  Then both sides run end to end as
# processes, output thrown away, taking turns: RUNS rounds (default 20,
# after 3 warm-up rounds; the files are in the page cache), each running
# find and then sqlite3, so that both meet the same load.  The medians and
# their ratio are printed with the load average.  Then each find runs once
# under strace, and the bytes it read from the table and from each index
# file are summed from its read and pread64 calls (strace -y names each
# call's file).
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
SQL
  rm -f rows.csv
fi
# Copies made by earlier versions of this script lack the two compound
# indexes; they are added where missing.
sqlite3 find.sqlite <<'SQL'
CREATE INDEX IF NOT EXISTS f_county_frequency ON f (county, frequency);
CREATE INDEX IF NOT EXISTS f_latitude_longitude ON f (latitude, longitude);
ANALYZE;
SQL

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

# The column of each answer that holds the frequency: CHIRP's third, the
# CSV's and sqlite3's first.
freq_cols=(2 0 0 0 0)
printf '%-20s %10s %10s %8s %8s  %s\n' question find_ms sqlite_ms ratio rows load
for i in "${!names[@]}"; do
  q=$(echo "${sqls[$i]}" | tr '\n' ' ')
  python3 - "$tool" "${finds[$i]}" "$q" "${freq_cols[$i]}" "${names[$i]}" "$runs" <<'PY'
import csv, io, os, statistics, subprocess, sys, time
tool, find, query, col, name, runs = sys.argv[1:7]
a = [tool] + find.split()
b = ["sqlite3", "-csv", "-header", "find.sqlite", query]
def freqs(cmd, column):
    out = subprocess.run(cmd, check=True, capture_output=True, text=True).stdout
    rows = list(csv.reader(io.StringIO(out)))[1:]
    return ["%.4f" % float(r[column]) for r in rows]
fa, fb = freqs(a, int(col)), freqs(b, 0)
if fa != fb:
    first = next((k for k in range(min(len(fa), len(fb))) if fa[k] != fb[k]), min(len(fa), len(fb)))
    sys.exit("%s: the answers differ (find %d rows, sqlite3 %d; first difference at row %d)"
             % (name, len(fa), len(fb), first + 1))
def once(cmd):
    t = time.perf_counter()
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.perf_counter() - t
for _ in range(3):
    once(a), once(b)
ta, tb = [], []
for _ in range(int(runs)):
    ta.append(once(a))
    tb.append(once(b))
ma, mb = statistics.median(ta) * 1000, statistics.median(tb) * 1000
load = " ".join(open("/proc/loadavg").read().split()[:3])
print("%-20s %10.1f %10.1f %8.3f %8d  %s" % (name, ma, mb, ma / mb, len(fa), load))
PY
done
echo "(rows: the answer's rows, the same on both sides; load: 1, 5, 15 min on $(nproc) cores)"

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
