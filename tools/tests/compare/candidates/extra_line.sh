#!/bin/sh
# One trace line more, after ptsim's.
"$PTSIM" "$@"
status=$?
echo "done"
exit $status
