#!/usr/bin/env bash
# One state fault: a 4 KiB map asking for w, in a block of a process that an
# earlier request mapped as a huge page, maps the page without w.  Its
# request line is rewritten (map_drops_w.awk) before $PTSIM runs it, so the
# tables first differ at that map (never at the huge map before it), in w
# alone.
req=$(mktemp)
trap 'rm -f "$req"' EXIT
awk -f "$(dirname "$0")/map_drops_w.awk" "$1" > "$req"
"$PTSIM" "$req" "$2"
