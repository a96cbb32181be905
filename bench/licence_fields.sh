#!/bin/sh
# The fields LIST (as cut(1) takes them) of each record of one licence file,
# one record a line: what the sqlite3 peer of bench/compare_licences.sh
# imports.  A record begins with TYPE and "|"; any other line continues the
# record before it (a line break inside a text field), so fields after such a
# break stay in their places.  Carriage returns are dropped.
#
#   licence_fields.sh TYPE FILE LIST
set -eu
tr -d '\r' < "$2" | awk -v t="$1|" '
  index($0, t) == 1 { if (held) print h; h = $0; held = 1; next }
  held && $0 != "" { h = h " " $0 }
  END { if (held) print h }' | cut -d'|' -f"$3"
