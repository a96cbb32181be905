#!/usr/bin/env bash
# Builds KORVANTE and starts it in a working folder that holds the bundled
# sample table (5,000 records), making the folder when it is absent.
#   scripts/run.sh [folder]     default folder: ./sample (beside this checkout's scripts/)
#   JOBS=n sets the build's parallelism (default: the cores).
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/deps.sh" run
jobs="${JOBS:-$(nproc)}"
case "$jobs" in '' | *[!0-9]* | 0) echo "run.sh: JOBS must be a whole number above 0, not \"$jobs\"" >&2; exit 2 ;; esac
cmake -S "$top" -B "$top/build-release" -DCMAKE_BUILD_TYPE=Release -DKV_TESTS=OFF -DKV_BENCH=OFF >/dev/null
cmake --build "$top/build-release" -j"$jobs" --target korvante korvante-table >/dev/null
folder="${1:-$top/sample}"
mkdir -p "$folder"
if [ ! -e "$folder/frequenc.dbf" ]; then
  "$top/build-release/korvante-table" sample --records 5000 --out "$folder/frequenc.dbf"
fi
cd "$folder"
exec "$top/build-release/korvante"
