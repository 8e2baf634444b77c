#!/bin/sh
# Writes its result to /dev/null: no result file.
exec "$PTSIM" "$1" /dev/null
