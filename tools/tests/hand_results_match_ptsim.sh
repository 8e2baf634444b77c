#!/usr/bin/env bash
# The "actual" result files the diff cases use were derived by hand; ptsim
# must write exactly them.
#   hand_results_match_ptsim.sh PTSIM TESTS_DIR WORK_DIR
set -u
ptsim=$1 tests=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
fail=0
for res in "$tests"/data/*.actual.result; do
  name=$(basename "$res" .actual.result)
  "$ptsim" "$tests/data/$name.req" "$work/$name.result" >/dev/null 2>&1
  if ! cmp -s "$res" "$work/$name.result"; then
    echo "MISMATCH: ptsim on data/$name.req"
    diff -u "$res" "$work/$name.result" | head -n 40
    fail=1
  fi
done
exit $fail
