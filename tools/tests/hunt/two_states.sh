#!/usr/bin/env bash
# Two independent state faults, each in one operation's result alone: a
# 2 MiB map asking for u maps the huge page without it (huge_drops_u.awk),
# and an attribute update of a 4 KiB page asking for x leaves it clear
# (update_drops_x.awk).  The request lines are rewritten before $PTSIM runs
# them, so each fault's tables first differ at its own request: one after a
# map (op_type 0), the other after an update (op_type 2).
req=$(mktemp)
trap 'rm -f "$req"' EXIT
here=$(dirname "$0")
awk -f "$here/huge_drops_u.awk" "$1" | awk -f "$here/update_drops_x.awk" > "$req"
"$PTSIM" "$req" "$2"
