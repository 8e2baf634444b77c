#!/bin/sh
# ptsim, but a second late on a file whose name begins with "first".
case ${1##*/} in first*) sleep 1 ;; esac
exec "$PTSIM" "$@"
