#!/bin/sh
# ptsim on the lines before the first lone carriage return, which it
# refuses: a diagnostic and status 255 there.
awk '/^\r$/ { exit } { print }' "$1" > head.req
"$PTSIM" head.req "$2" || exit
grep -q "$(printf '^\r$')" "$1" || exit 0
echo "ERROR: a lone carriage return" >&2
exit 255
