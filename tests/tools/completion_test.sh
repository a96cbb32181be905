#!/usr/bin/env bash
# Tests the bash completion of korvante-table: the completion function is
# asked for partial lines, as bash asks it when Tab is pressed, in a scratch
# folder of known files.  Its commands and options are checked against what
# the tool's own help lists, so that a command or option added to the tool
# and not to the completion (or the other way round) fails here.
#   tests/tools/completion_test.sh COMPLETION_FILE KORVANTE_TABLE
# Prints each failed check and a count; exits non-zero when one failed.
# The completion asks the tool it completes for its commands and options;
# the tool under test is the korvante-table found first on PATH.
# The checks run without set -e: bash-completion's helpers return non-zero
# as a matter of course.
set -fuo pipefail  # -f: the words offered are never taken for file patterns
completion="$(realpath "$1")"
tool="$(realpath "$2")"
PATH="$(dirname "$tool"):$PATH"
helpers=/usr/share/bash-completion/bash_completion
if [ ! -r "$helpers" ]; then
  echo "completion_test: $helpers is missing (Debian package bash-completion)" >&2
  exit 1
fi
set +u  # bash-completion is written for shells without nounset
# shellcheck source=/dev/null
source "$helpers"
# shellcheck source=/dev/null
source "$completion"
# Outside a completion bash refuses compopt; what it would set is not checked.
compopt() { :; }

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
cd "$scratch" || exit 1
mkdir sub
touch a.zip b.dbf c.csv

checks=0
failed=0

# sorted WORDS: the words sorted, on one line.
sorted() {
  local w
  for w in $1; do echo "$w"; done | sort | paste -sd' ' -
}

# completions LINE: what completing the end of LINE offers, sorted, on one
# line.  The words are split as bash splits them, "=" standing alone.
completions() {
  local line="$1"
  local COMP_LINE="$line" COMP_POINT=${#line} COMP_WORDS COMP_CWORD COMPREPLY=()
  read -ra COMP_WORDS <<<"${line//=/ = }"
  [[ $line == *' ' ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  _korvante_table korvante-table "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
  sorted "${COMPREPLY[*]}"
}

# expect LINE WANTED: completing LINE offers exactly the words of WANTED.
expect() {
  local got wanted
  got="$(completions "$1")"
  wanted="$(sorted "$2")"
  checks=$((checks + 1))
  if [ "$got" != "$wanted" ]; then
    echo "completion_test: \"$1\" offers \"$got\", not \"$wanted\""
    failed=$((failed + 1))
  fi
}

# The tool's commands, as its overview lists them under "commands:".
mapfile -t commands < <("$tool" --help | sed -n '/^commands:/,/^$/s/^  \([a-z][a-z-]*\) .*/\1/p')
if [ ${#commands[@]} -eq 0 ]; then
  echo "completion_test: found no commands in \"korvante-table --help\""
  exit 1
fi
expect "korvante-table " "${commands[*]} help --help --version"
expect "korvante-table help " "${commands[*]}"

# Each command's options as its help lists them, one to a line: "  --name
# VALUE  what it does" for an option with a value, "  --name  what it
# does" for one without.  A flag is followed by the options again; after an
# option with a value, no option is offered.
for command in "${commands[@]}"; do
  help="$("$tool" help "$command")"
  options="$(grep -oE '^ +--[a-z0-9-]+' <<<"$help" | paste -sd' ' -)"
  expect "korvante-table $command --" "$options --help"
  for option in $options; do
    if grep -qE "^ +$option [^ ]" <<<"$help"; then
      expect "korvante-table $command $option --" ""
    else
      expect "korvante-table $command $option --" "$options --help"
    fi
  done
done

# Commands, their operands and the values of options.
cases=(
  "korvante-table ex|export"
  "korvante-table --v|--version"
  "korvante-table frob --|"
  "korvante-table sample |--records --seed --fields --out --index --no-index --force --help"
  "korvante-table sample --fields |six"
  "korvante-table find |b.dbf sub"
  "korvante-table find --format |lines csv chirp gqrx sdrpp sdrsharp kml geojson gpx"
  "korvante-table find --order c|city county"
  "korvante-table find --deleted=o|only"
  "korvante-table places |b.dbf sub"
  "korvante-table sample --out |a.zip b.dbf c.csv sub"
  "korvante-table import |a.zip b.dbf c.csv sub"
  "korvante-table import --upper c|c.csv"
  "korvante-table licences |a.zip sub"
  "korvante-table licences --fields |all six"
  "korvante-table licences --no|--no-control-points --no-index"
  "korvante-table export |b.dbf sub"
  "korvante-table check |sub"
  "korvante-table licences --state p|PA PR"
  "korvante-table licences --state=N|NC ND NE NH NJ NM NV NY"
  "korvante-table licences --state W|WA WI WV WY"
  "korvante-table find --state o|OH OK OR"
  "korvante-table find --order d|distance"
  "korvante-table export --deleted |omit flag include"
  "korvante-table export --deleted=f|flag"
  "korvante-table import --width FREQ|FREQUENCY="
  "korvante-table import --map c|CALLSIGN= CITY= COUNTY="
  "korvante-table licences --width CITY=1|"
  "korvante-table licences --update --d|--daily --dry-run"
  "korvante-table licences --update --daily |a.zip sub"
  "korvante-table sample --records |"
  "korvante-table export --force=|"
)
for c in "${cases[@]}"; do expect "${c%%|*}" "${c#*|}"; done
# Every state and territory, each once.
states="$(completions "korvante-table licences --state ")"
checks=$((checks + 1))
if [ "$(wc -w <<<"$states")" -ne 56 ] || [ "$(tr ' ' '\n' <<<"$states" | uniq -d)" != "" ]; then
  echo "completion_test: --state offers \"$states\", not the 56 states and territories"
  failed=$((failed + 1))
fi

echo "completion_test: $checks checks, $failed failed"
[ "$failed" -eq 0 ]
