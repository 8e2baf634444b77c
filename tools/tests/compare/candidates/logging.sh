#!/bin/sh
# pa_off_by_one.sh, logging the md5 sum of every request file it is given to
# $TRIALS_LOG.
md5sum < "$1" >> "$TRIALS_LOG"
exec "$(dirname "$0")/pa_off_by_one.sh" "$@"
