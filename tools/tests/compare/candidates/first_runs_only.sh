#!/bin/bash
# pa_off_by_one.sh on its first $DIFFER_RUNS runs, ptsim itself afterwards (the
# runs are counted in $RUNS_FILE): a candidate whose outputs change between
# runs.
runs=$(( $(cat "$RUNS_FILE" 2> /dev/null || echo 0) + 1 ))
echo "$runs" > "$RUNS_FILE"
if (( runs > DIFFER_RUNS )); then exec "$PTSIM" "$@"; fi
"$PTSIM" "$@" | sed 's/^access OK, pa: 0x5abc$/access OK, pa: 0x5abd/'
exit "${PIPESTATUS[0]}"
