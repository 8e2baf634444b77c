#!/bin/sh
# Exits with 3 whatever ptsim's status.
"$PTSIM" "$@"
exit 3
