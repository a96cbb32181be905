#!/bin/sh
# The licence import's memory and parsing, before and after a change, in one
# sitting taking turns: `korvante-table licences` of one state and of all
# states, from the folder and from the zip archive, against the table it
# writes (peak resident size) and against a `cat` of the files it reads.
#
#   bench/bench_licence_import.sh AFTER BEFORE DATA [RUNS] [STATE]
#
# AFTER and BEFORE are korvante-table binaries (Release builds of the two
# commits); DATA a folder made by gen_licences with --zip (its six .dat
# files, counts and l_LMpriv.zip; `gen_licences --licences 1000000 --seed 1
# --zip` for the figures of docs/PERFORMANCE.md).  Each of RUNS rounds
# (default 3) first times a `cat` of the six files to /dev/null (warm: the
# files are read once before the rounds), then runs, for STATE (default CA) and for
# all states, from the folder and from the archive, BEFORE and then AFTER,
# each under GNU time (wall time, peak resident size) with the 1-minute
# load average before it.  The tables go to a scratch folder beside DATA's
# parent; after the rounds BEFORE's and AFTER's tables are compared byte
# for byte (the header's date is the day of the run, the same for both), and
# the medians are printed with peak / table size, AFTER / BEFORE time and
# time / cat.  Exits 1 when a run fails or the tables differ.
set -eu

after=$1
before=$2
data=$3
runs=${4:-3}
state=${5:-CA}
work=$(mktemp -d "${TMPDIR:-/tmp}/kvbench-licimport.XXXXXX")
trap 'rm -rf "$work"' EXIT

[ -x /usr/bin/time ] || { echo "bench_licence_import: GNU time is not installed" >&2; exit 2; }
for f in "$after" "$before"; do
  [ -x "$f" ] || { echo "bench_licence_import: no $f" >&2; exit 2; }
done
[ -f "$data/l_LMpriv.zip" ] || { echo "bench_licence_import: no $data/l_LMpriv.zip" >&2; exit 2; }

load1() { cut -d' ' -f1 /proc/loadavg; }
results="$work/results.txt"
: > "$results"
# run NAME CMD...: one timed run, "NAME seconds peak-KiB load" appended.
run() {
  name=$1
  shift
  l=$(load1)
  if ! /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" > "$work/last.log" 2>&1; then
    echo "bench_licence_import: $name failed:" >&2
    tail -20 "$work/last.log" >&2
    exit 1
  fi
  echo "$name $(tail -1 "$work/time.txt") $l" >> "$results"
  printf '  %-18s %6.2f s %8.1f MiB   load %s\n' "$name" "$(tail -1 "$work/time.txt" | cut -d' ' -f1)" \
    "$(tail -1 "$work/time.txt" | cut -d' ' -f2 | awk '{print $1 / 1024}')" "$l"
}

cat "$data"/*.dat "$data/l_LMpriv.zip" > /dev/null
echo "== $runs rounds, state $state; $(nproc) cores; load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
r=1
while [ "$r" -le "$runs" ]; do
  echo "round $r"
  run cat sh -c 'cd "$1" && exec cat HD.dat EN.dat LO.dat FR.dat EM.dat CP.dat > /dev/null' sh "$data"
  for scope in one all; do
    sel=""
    [ "$scope" = one ] && sel="--state $state"
    for src in folder zip; do
      in="$data"
      [ "$src" = zip ] && in="$data/l_LMpriv.zip"
      for side in before after; do
        bin=$before
        [ "$side" = after ] && bin=$after
        # shellcheck disable=SC2086
        run "$side-$src-$scope" "$bin" licences "$in" $sel --out "$work/$side-$src-$scope.dbf" --force
      done
    done
  done
  r=$((r + 1))
done

same=yes
for k in folder-one zip-one folder-all zip-all; do
  if cmp -s "$work/before-$k.dbf" "$work/after-$k.dbf"; then
    echo "tables, $k: byte for byte the same"
  else
    echo "tables, $k: differ" >&2
    same=no
  fi
done
size_one=$(wc -c < "$work/after-folder-one.dbf")
size_all=$(wc -c < "$work/after-folder-all.dbf")
echo "== medians of $runs rounds (table: $state $size_one bytes, all states $size_all bytes)"
awk -v one="$size_one" -v all="$size_all" -v st="$state" '
  { t[$1] = t[$1] " " $2; m[$1] = m[$1] " " $3; l[$1] = l[$1] " " $4 }
  function median(list,   a, n, i, j, x) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j > 0 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END {
    c = median(t["cat"])
    printf "cat of the six files: %.3f s (load %s)\n", c, l["cat"]
    split("one all", sc, " ")
    for (i = 1; i <= 2; i++) {
      k = sc[i]; size = (k == "one" ? one : all) / 1048576
      for (s = 0; s < 2; s++) {
        src = (s == 0 ? "folder" : "zip")
        b = median(t["before-" src "-" k]); a = median(t["after-" src "-" k])
        bm = median(m["before-" src "-" k]) / 1024; am = median(m["after-" src "-" k]) / 1024
        printf "%-10s %-6s before %6.2f s %7.1f MiB (%.2f x table)   after %6.2f s %7.1f MiB (%.2f x table)   time %.3f x before, %.1f x cat   loads%s\n",
          (k == "one" ? "state " st : "all states"), src, b, bm, bm / size, a, am, am / size, a / b, a / c,
          l["after-" src "-" k]
      }
    }
  }' "$results"
[ "$same" = yes ] || exit 1
