#!/bin/bash
# Traces one physical address wrong: 0x5abc as 0x5abd.
"$PTSIM" "$@" | sed 's/^access OK, pa: 0x5abc$/access OK, pa: 0x5abd/'
exit "${PIPESTATUS[0]}"
