#!/usr/bin/env bash
# Writes the driver's last message in decimal whatever the diagnostics'
# base: "ERROR: req_handler ret: -1" where ptsim writes ffffffff.
diag=$(mktemp)
"$PTSIM" "$@" 2> "$diag"
status=$?
sed 's/^ERROR: req_handler ret: ffffffff$/ERROR: req_handler ret: -1/' "$diag" >&2
rm -f "$diag"
exit $status
