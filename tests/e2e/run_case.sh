#!/usr/bin/env bash
# Runs one end-to-end case and compares every output byte for byte.
#   run_case.sh PTSIM CASE_DIR WORK_DIR
# CASE_DIR holds:
#   requests          the request file
#   expected.result   the result file ptsim must write
#   expected.stdout   the trace
#   expected.stderr   the diagnostics
#   expected.status   the exit status (a number)
#   expected.combined optional: standard output and standard error written to
#                     one file, to check that they interleave in program order
set -u
ptsim=$1 case_dir=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
"$ptsim" "$case_dir/requests" "$work/result" >"$work/stdout" 2>"$work/stderr"
echo $? >"$work/status"

fail=0
for f in result stdout stderr status; do
  if ! cmp -s "$case_dir/expected.$f" "$work/$f"; then
    echo "MISMATCH in $f ($case_dir/expected.$f vs $work/$f):"
    diff -u "$case_dir/expected.$f" "$work/$f" | head -n 40
    fail=1
  fi
done
if [ -f "$case_dir/expected.combined" ]; then
  "$ptsim" "$case_dir/requests" "$work/result2" >"$work/combined" 2>&1
  if ! cmp -s "$case_dir/expected.combined" "$work/combined"; then
    echo "MISMATCH in combined output:"
    diff -u "$case_dir/expected.combined" "$work/combined" | head -n 40
    fail=1
  fi
fi
exit $fail
