#!/usr/bin/env bash
# One state fault: a 2 MiB map asking for u maps the huge page without it
# (its request line rewritten before $PTSIM runs it), so the tables first
# differ at that map, in u alone.  Every other request is ptsim's.
req=$(mktemp)
trap 'rm -f "$req"' EXIT
awk '/^#/ { print; next }
     { size = tolower($3); sub(/^0x/, "", size); sub(/^0+/, "", size) }
     $2 ~ /^0+$/ && size == "200000" && NF >= 9 && $9 + 0 == 1 { $9 = "0" }
     { print }' "$1" > "$req"
"$PTSIM" "$req" "$2"
