#!/bin/bash
# Writes one diagnostic less: the second.
diag=$(mktemp)
"$PTSIM" "$@" 2> "$diag"
status=$?
sed 2d "$diag" >&2
rm -f "$diag"
exit $status
