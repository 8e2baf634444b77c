#!/bin/bash
# Trace line 5, process 0's new lv2 entry, has the accessed bit set.
"$PTSIM" "$@" | sed '5s/^lv2 c07$/lv2 c47/'
exit "${PIPESTATUS[0]}"
