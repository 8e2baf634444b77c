#!/usr/bin/env bash
# Two unrelated faults: the swap_in refusal numbers always in decimal (326,
# 337, 342, never 146, 151, 156 after a message that left the trace
# hexadecimal), and an access refused for want of read permission (-2)
# reported as -1 in the result file.  $MENDED=1 is ptsim itself; $SLOW
# seconds of sleep first, if set.
[[ -n ${SLOW:-} ]] && sleep "$SLOW"
[[ ${MENDED:-} == 1 ]] && exec "$PTSIM" "$@"
"$PTSIM" "$@" | sed -e 's/^handle_swap_in:146 ERROR\.$/handle_swap_in:326 ERROR./' \
                    -e 's/^handle_swap_in:151 ERROR\.$/handle_swap_in:337 ERROR./' \
                    -e 's/^handle_swap_in:156 ERROR\.$/handle_swap_in:342 ERROR./'
status=${PIPESTATUS[0]}
sed -i 's/^-2$/-1/' "$2"
exit "$status"
