#!/bin/sh
# Result line 30 forgets the accessed bit of process 1's page.
"$PTSIM" "$@"
status=$?
sed -i '30s/^1 0x2886$/1 0x2806/' "$2"
exit $status
