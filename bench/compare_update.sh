#!/usr/bin/env bash
# licences --update of one state against a fresh import of it, side by side
# in each round, wall time and peak resident size.
#   bench/compare_update.sh [BUILD_DIR] [RUNS] [WORK_DIR] [STATE] [LICENCES]
#
# BUILD_DIR (default build-bench) is configured as a Release build with the
# benchmarks, and gets gen_licences and korvante-table built.  In WORK_DIR
# (default /tmp/kvbench-update; the data is kept there for later runs)
# gen_licences writes a nationwide set of LICENCES licences (default
# 1,000,000, seed 1) as the week before; the week after is the same set with
# one licence in 97 cancelled (HD status C) and one licensee in 53 renamed
# (EN), dated a week later, its other files hard links to the first week's.  The table of STATE
# (default CA, the largest) is imported from the week before once; then each
# round runs, warm in the page cache,
#   fresh   licences AFTER --state STATE --out fresh.dbf --force
#   update  licences AFTER --state STATE --update --out update.dbf
# the second on a fresh copy of the week-before table (the copy is not
# timed).  With no edits of the user's in it, the update must give the
# fresh import's table: the script checks that the two hold the same
# records, every field of them, before it prints the medians and the
# ratios, update to fresh.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build-bench}"
runs="${2:-3}"
work="${3:-/tmp/kvbench-update}"
state="${4:-CA}"
licences="${5:-1000000}"
case "$build" in /*) ;; *) build="$src/$build" ;; esac

cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Release -DKV_SANITIZE=OFF -DKV_TESTS=ON \
  -DKV_BENCH=ON > /dev/null
cmake --build "$build" -j4 --target gen_licences korvante-table > /dev/null
tool=$(cd "$build" && pwd)/korvante-table

before="$work/before"
after="$work/after"
out="$work/out"
mkdir -p "$before" "$after" "$out"
stamp="$before/.made-with"
want="licences $licences seed 1"
if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$want" ]; then
  rm -f "$stamp" "$before"/*.dat "$after"/*
  echo "== generating $licences licences in $before"
  "$build/gen_licences" --out "$before" --licences "$licences"
  echo "$want" > "$stamp"
fi
if [ ! -f "$after/HD.dat" ] || [ "$after/HD.dat" -ot "$stamp" ]; then
  echo "== the week after in $after"
  for f in LO FR EM CP; do ln -f "$before/$f.dat" "$after/$f.dat"; done
  awk -F'|' -v OFS='|' '$1 == "HD" && ++n % 97 == 0 { $6 = "C" } { print }' \
    "$before/HD.dat" > "$after/HD.dat"
  awk -F'|' -v OFS='|' '$1 == "EN" && $6 == "L" && ++n % 53 == 0 { $8 = $8 " NEW" } { print }' \
    "$before/EN.dat" > "$after/EN.dat"
fi
# A week after the generator's date.
sed 's/^File Creation Date: .*/File Creation Date: Sun Dec 27 08:01:41 EST 2026/' \
  "$before/counts" > "$after/counts"
"$tool" licences "$before" --state "$state" --out "$out/before.dbf" --force > /dev/null
cat "$after"/*.dat "$out/before.dbf" > /dev/null  # warm

results="$work/results.txt"
: > "$results"
load1() { cut -d' ' -f1 /proc/loadavg; }
measure() {
  name=$1
  shift
  l=$(load1)
  if ! /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" > "$work/$name.log" 2>&1; then
    echo "compare_update: $name failed:" >&2
    tail -20 "$work/$name.log" >&2
    exit 1
  fi
  secs=$(tail -1 "$work/time.txt" | cut -d' ' -f1)
  kib=$(tail -1 "$work/time.txt" | cut -d' ' -f2)
  echo "$name $secs $kib $l" >> "$results"
  printf '  %-8s %8.2f s %9.1f MiB   load %s\n' "$name" "$secs" \
    "$(echo "$kib" | awk '{print $1 / 1024}')" "$l"
}

echo "== $runs rounds; state $state; $(nproc) cores; load at start: $(cut -d' ' -f1-3 /proc/loadavg)"
r=1
while [ "$r" -le "$runs" ]; do
  echo "round $r"
  measure fresh "$tool" licences "$after" --state "$state" --out "$out/fresh.dbf" --force
  cp "$out/before.dbf" "$out/update.dbf"
  measure update "$tool" licences "$after" --state "$state" --update --out "$out/update.dbf"
  r=$((r + 1))
done
grep '^update:' "$work/update.log"

# Equal work: the same records in the same order.
rows() { "$tool" export "$1" --separator tab --lf; }
if ! cmp -s <(rows "$out/fresh.dbf") <(rows "$out/update.dbf"); then
  echo "compare_update: the updated table differs from the fresh import" >&2
  diff <(rows "$out/fresh.dbf") <(rows "$out/update.dbf") | head -6 >&2
  exit 1
fi
echo "records: $(rows "$out/fresh.dbf" | tail -n +2 | wc -l) in both tables, the same"

echo "== medians of $runs rounds"
awk '
  { t[$1] = t[$1] " " $2; m[$1] = ($3 > m[$1] ? $3 : m[$1]) }
  function median(list,   a, n, i, j, x) {
    n = split(list, a, " ")
    for (i = 2; i <= n; i++) { x = a[i]; for (j = i - 1; j > 0 && a[j] > x; j--) a[j + 1] = a[j]; a[j + 1] = x }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  END {
    f = median(t["fresh"]); u = median(t["update"])
    printf "fresh import %.2f s (peak %.1f MiB), update %.2f s (peak %.1f MiB)\n",
      f, m["fresh"] / 1024, u, m["update"] / 1024
    printf "ratio update / fresh: time %.3f, peak memory %.3f (goal <= 1.5 each)\n",
      u / f, m["update"] / m["fresh"]
  }' "$results"
