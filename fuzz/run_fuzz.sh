#!/usr/bin/env bash
# Runs the request fuzzer on a seed corpus.
#   run_fuzz.sh FUZZER SOURCE_DIR WORK_DIR SECONDS [LIBFUZZER_ARGS...]
# The corpus is made afresh in WORK_DIR/corpus from every end-to-end request
# file and every kept finding (fuzz/regressions).  SECONDS 0 runs each of
# them once; otherwise the fuzzer mutates them for that long, with the
# format's dictionary.  Any finding (property violated, sanitizer report,
# crash, timeout, memory blow-up) fails the run and is saved in WORK_DIR.
set -euo pipefail
fuzzer=$1 src=$2 work=$3 seconds=$4
shift 4

rm -rf "$work"
mkdir -p "$work/corpus"
n=0
for f in "$src"/tests/e2e/cases/*/requests; do
  [ -f "$f" ] || continue
  name=$(basename "$(dirname "$f")")
  cp "$f" "$work/corpus/e2e_$name"
  n=$((n + 1))
done
for f in "$src"/fuzz/regressions/*; do
  [ -f "$f" ] || continue
  cp "$f" "$work/corpus/regression_$(basename "$f")"
  n=$((n + 1))
done
echo "seed corpus: $n files"
# No seed would leave nothing to run, and the run would pass.
[ "$n" -gt 0 ] || { echo "no seed files under $src/tests/e2e/cases or $src/fuzz/regressions"; exit 1; }

common=(-timeout=20 -rss_limit_mb=2048 -artifact_prefix="$work/" -print_final_stats=1)
if [ "$seconds" = 0 ]; then
  exec "$fuzzer" "${common[@]}" -runs=0 "$@" "$work/corpus"
fi
exec "$fuzzer" "${common[@]}" -dict="$src/fuzz/dict" -max_total_time="$seconds" "$@" \
  "$work/corpus"
