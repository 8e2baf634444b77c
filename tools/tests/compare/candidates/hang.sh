#!/bin/sh
# Hangs, with a child in the background whose pid goes to $HANG_PIDS.
sleep 300 &
echo $! >> "$HANG_PIDS"
wait
