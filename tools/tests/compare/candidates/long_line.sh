#!/bin/sh
# A trace of one 60000-byte line without a line feed.
"$PTSIM" "$@" > /dev/null
status=$?
head -c 60000 /dev/zero | tr '\0' x
exit $status
