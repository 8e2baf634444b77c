#!/usr/bin/env bash
# Runs ptsim-inspect for one case and compares its output byte for byte.
#   run_case.sh INSPECT TESTS_DIR CASE WORK_DIR
# TESTS_DIR/cases/CASE holds:
#   args              the arguments, one a line, paths relative to TESTS_DIR
#   expected.stdout   standard output
#   expected.stderr   standard error
#   expected.status   the exit status (a number)
set -u
tool=$1 tests=$2 name=$3 work=$4
case_dir=$tests/cases/$name
rm -rf "$work" && mkdir -p "$work"

args=()
while IFS= read -r a || [[ -n $a ]]; do args+=("$a"); done <"$case_dir/args"

cd "$tests" || exit 1
LC_ALL=C "$tool" "${args[@]}" >"$work/stdout" 2>"$work/stderr"
echo $? >"$work/status"

fail=0
for f in stdout stderr status; do
  if ! cmp -s "$case_dir/expected.$f" "$work/$f"; then
    echo "MISMATCH in $f ($case_dir/expected.$f vs $work/$f):"
    diff -u "$case_dir/expected.$f" "$work/$f" | head -n 40
    fail=1
  fi
done
exit $fail
