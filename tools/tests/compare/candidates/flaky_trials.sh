#!/bin/bash
# pa_off_by_one.sh, but on a file without comments killed by SIGSEGV when it
# swaps a page in, and on a file without blank lines hanging when it updates
# attributes (so never on the whole of a file that has both).  Each crash
# and hang is logged to $FLAKY_LOG.
if ! grep -q '^#' "$1" && grep -q '^[0-2] 1 ' "$1"; then
  echo crash >> "$FLAKY_LOG"
  kill -SEGV $$
fi
if ! grep -q '^$' "$1" && grep -q '^[0-2] 2 ' "$1"; then
  echo hang >> "$FLAKY_LOG"
  sleep 300
fi
"$PTSIM" "$@" | sed 's/^access OK, pa: 0x5abc$/access OK, pa: 0x5abd/'
exit "${PIPESTATUS[0]}"
