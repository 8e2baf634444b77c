#!/bin/sh
# ptsim on the request file without its lines of only blanks and tabs and
# without every line holding the word "odd": it skips them all.
grep -v -e odd -e '^[[:blank:]]*$' "$1" > lenient.req
exec "$PTSIM" lenient.req "$2"
