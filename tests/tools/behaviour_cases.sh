#!/usr/bin/env bash
# The table tool's commands, case by case, against a transcript taken
# before its code was moved: each case runs in a fresh copy of one folder
# and records its exit code, standard output, standard error and the
# checksum of every file it made, changed or removed.  A change in any of
# them, however small, fails here.
#   tests/tools/behaviour_cases.sh KORVANTE_TABLE [--record]
# With --record the transcript (tests/tools/behaviour/expected.txt) is
# written anew instead of compared.  Normalised are only what differs from
# run to run: the scratch folder's path and the date of the last update a
# table's header holds (bytes 1 to 3 of a .dbf), which is today's.
set -euo pipefail
tool="$(realpath "$1")"
record="${2:-}"
here="$(cd "$(dirname "$0")" && pwd)"
expected="$here/behaviour/expected.txt"
inputs="$here/behaviour/input"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
base="$scratch/base"
work="$scratch/work"
out="$scratch/transcript.txt"
mkdir -p "$base"
: >"$out"

# sum FILE: the file's SHA-256, a table's date of last update zeroed first.
sum() {
  case "$1" in
    *.dbf | *.DBF)
      { head -c 1 "$1"; printf '\0\0\0'; tail -c +5 "$1"; } | sha256sum | cut -d' ' -f1 ;;
    *) sha256sum <"$1" | cut -d' ' -f1 ;;
  esac
}

# listing DIR: each file under DIR with its checksum, sorted.
listing() {
  (cd "$1" && find . -type f | LC_ALL=C sort | while read -r f; do echo "$(sum "$f") $f"; done)
}

# run NAME ARGS...: runs the tool in a fresh copy of the base folder and
# appends what it did to the transcript.
run() {
  local name="$1"
  shift
  rm -rf "$work"
  cp -a "$base" "$work"
  local code=0
  (cd "$work" && "$tool" "$@" >"$scratch/stdout" 2>"$scratch/stderr" <"$scratch/stdin") ||
    code=$?
  {
    echo "=== $name"
    echo "\$ korvante-table $*"
    echo "exit $code"
    echo "--- stdout"
    cat "$scratch/stdout"
    echo "--- stderr"
    cat "$scratch/stderr"
    echo "--- files"
    diff <(listing "$base") <(listing "$work") | grep '^[<>]' || true
  } | sed "s#$scratch#SCRATCH#g" >>"$out"
  : >"$scratch/stdin"
}

# keep: the last case's folder becomes the base of those after it.
keep() {
  rm -rf "$base"
  cp -a "$work" "$base"
}

: >"$scratch/stdin"
cp -a "$inputs/." "$base/"
(cd "$base/week1" && /usr/bin/python3 -W ignore -c "
import zipfile
z = zipfile.ZipFile('../week1.zip', 'w', zipfile.ZIP_DEFLATED)
for n in ['FR.dat', 'EN.dat', 'HD.dat', 'lo.DAT', 'EM.dat', 'CP.dat', 'counts']:
    i = zipfile.ZipInfo('l_LMpriv/' + n.lower(), (2025, 12, 14, 0, 0, 0))
    z.writestr(i, open(n, 'rb').read(), zipfile.ZIP_DEFLATED)
")
printf 'FREQUENCY,LICENSEE,SERVICE,CALLSIGN,CITY,COUNTY,NOTE,GONE\r\n%s\r\n%s\r\n%s\r\n%s\r\n' \
  '155.745,ALTOONA POLICE,PUB SAFE,KQB123,altoona,blair,"a, b",N' \
  '460.25,"SMITH ""AND"" SONS",BUSINESS,WPAB456,ALTOONA,BLAIR,=1+1,Y' \
  '151.80625,FÉLIX,IND,K1,Española,Rio Arriba,,N' \
  '0,ZERO,X,K2,TYRONE,BLAIR,x,*' >"$base/in.csv"
printf 'FREQUENCY;LICENSEE;SERVICE;CALLSIGN;CITY;COUNTY\n155.1;A;B;C;D\n' >"$base/short.csv"
printf 'FREQUENCY,LICENSEE,SERVICE,CALLSIGN,CITY,COUNTY\nabc,A,B,C,D,E\n' >"$base/bad.csv"

run usage
run help-overview --help
run version --version
run unknown-command frobnicate
for c in sample import export find places check licences; do run "help-$c" help "$c"; done

run sample-default sample --records 40 --seed 7 --index
keep
run sample-six sample --records 12 --seed 3 --fields six --out six.dbf
run sample-exists sample --records 5
run sample-force-no-index sample --records 8 --seed 2 --force --no-index
run sample-bad-count sample --records x
run sample-empty-out sample --records 5 --out ''
run sample-index-elsewhere sample --records 5 --out other.dbf --index

run import-basic import in.csv --out imp.dbf --upper --extra --deleted GONE
run import-map import in.csv --out map.dbf --map CITY=COUNTY --map COUNTY=#5 --width CITY=16 --ascii
run import-dry-run import in.csv --out dry.dbf --dry-run --raw-cells
run import-separator import short.csv --out semi.dbf --separator ';'
run import-bad-value import bad.csv --out bad.dbf
run import-exists import in.csv
run import-force-index import in.csv --force --index --upper
printf 'FREQUENCY\tLICENSEE\tSERVICE\tCALLSIGN\tCITY\tCOUNTY\n1.5\tA\tB\tC\tD\tE\n' >"$scratch/stdin"
run import-stdin import - --out tab.dbf --separator tab
run import-missing import nosuch.csv --out x.dbf
run import-empty-out import in.csv --out ''

run export-stdout export
run export-flag export --deleted flag --lf --separator tab
run export-out export --out all.csv --deleted include --raw-cells
run export-out-exists export --out city.ntx
run export-folder export sub-missing
run export-bad-deleted export --deleted maybe
run export-six export six.dbf --out=six.csv --force
run export-two-tables export a.dbf b.dbf

run find-all find
run find-city find --city 'ALT*' --order city
run find-county-band find --county BLAIR --band 150-470 --order county
run find-freq-within find --freq 155 --within 500
run find-service find --service PW --deleted include --order record
run find-licensee find --licensee co --callsign k --format csv
run find-near find --near 40.5,-78.4 --radius 80 --format lines --ascii
run find-mode find --mode FM,P25 --format chirp --first 10 --name-width 6 --analog
run find-chirp-out find --format chirp --out list.csv
run find-csv-out find --format csv --raw-cells --out rows.csv --deleted only
run find-bad-format find --format xml
run find-near-alone find --near 1,2
run find-near-city find --near somerset --radius 150 --order distance --format csv
run find-state find --state pa --county delaware
run find-class find --class fb --class MO --county beaver
run find-missing-table find nowhere.dbf
run find-two-tables find a.dbf b.dbf

run places-all places
run places-county places --county 'B*' --county MERCER
run places-missing places none.dbf
run places-two-tables places a b

run check-sound check
run check-missing-folder check nowhere

run licences-folder licences lm lmcomm --out frequenc.dbf --force --index
run licences-state licences lm --state PA --county blair --out pa.dbf --status AE
run licences-widths licences lm --out w.dbf --width FREQUENCY=13.5 --width CITY=14 --fields six --ascii
run licences-no-cp licences lm --out ncp.dbf --no-control-points
run licences-zip licences week1.zip --out z.dbf
run licences-bad-state licences lm --state PENN --out bad.dbf
run licences-empty-out licences lm --out ''
run licences-week1 licences week1 --out frequenc.dbf --force --index
keep
run check-after-licences check
run places-after-licences places
run licences-update-dry licences week2 --update --dry-run
run licences-update licences week2 --update --index
run licences-update-again licences week1 --update
run find-after-licences find --format csv
run find-near-no-coordinates find --near altoona --order distance
run find-order-distance-alone find --order distance

scratch_out="$out"
if [ "$record" = "--record" ]; then
  cp "$scratch_out" "$expected"
  echo "behaviour_cases: recorded $(grep -c '^=== ' "$expected") cases"
  exit 0
fi
if ! diff -u "$expected" "$scratch_out"; then
  echo "behaviour_cases: the tool's behaviour differs from the transcript" >&2
  exit 1
fi
echo "behaviour_cases: $(grep -c '^=== ' "$expected") cases as before"
