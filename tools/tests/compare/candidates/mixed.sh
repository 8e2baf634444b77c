#!/bin/bash
# By the request file: one with a refused op_type 12 (diag.req) exits 3;
# one of a single line (one.req) is killed by SIGSEGV; one with a line of
# only blanks (blank.req) is run without that line, as lenient.sh runs it;
# any other gets trace_line.sh's change, which leaves a file without a map
# alone.
if grep -q '^0 12$' "$1"; then "$PTSIM" "$@"; exit 3; fi
[[ $(wc -l < "$1") == 1 ]] && kill -SEGV $$
if grep -q '^[[:blank:]]\+$' "$1"; then
  grep -v '^[[:blank:]]*$' "$1" > lenient.req
  exec "$PTSIM" lenient.req "$2"
fi
"$PTSIM" "$@" | sed '5s/^lv2 c07$/lv2 c47/'
exit "${PIPESTATUS[0]}"
