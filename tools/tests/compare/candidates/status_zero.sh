#!/bin/sh
# Exits with 0 whatever ptsim's status.
"$PTSIM" "$@"
exit 0
