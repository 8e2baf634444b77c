#!/bin/sh
# A trace of one 300000-byte line without a line feed.
"$PTSIM" "$@" > /dev/null
status=$?
head -c 300000 /dev/zero | tr '\0' x
exit $status
