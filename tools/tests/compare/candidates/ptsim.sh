#!/bin/sh
# ptsim itself.
exec "$PTSIM" "$@"
