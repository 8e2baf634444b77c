#!/usr/bin/env bash
# One state fault: a 2 MiB map asking for u maps the huge page without it
# (its request line rewritten by huge_drops_u.awk before $PTSIM runs it), so
# the tables first differ at that map, in u alone.
req=$(mktemp)
trap 'rm -f "$req"' EXIT
awk -f "$(dirname "$0")/huge_drops_u.awk" "$1" > "$req"
"$PTSIM" "$req" "$2"
