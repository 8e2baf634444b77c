#!/usr/bin/env bash
# How long `ptsim-inspect reduce` takes on a long request file with one fault:
# LINES lines from tools/tests/reduce/make_requests.sh (the fault's map at
# 30% of the file, its access at 90%), reduced with a candidate that traces
# one physical address wrong, with the default --jobs and with --jobs 1.
#   bench/reduce_time.sh BUILD_DIR [LINES] [WORK_DIR]
set -eu
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd) lines=${2:-100000}
work=${3:-$(mktemp -d)}
mkdir -p "$work"
"$src/tools/tests/reduce/make_requests.sh" "$lines" $((lines * 3 / 10)) $((lines * 9 / 10)) \
  > "$work/requests"
export PTSIM=$build/ptsim
for jobs in default 1; do
  opt=()
  [[ $jobs == default ]] || opt=(--jobs "$jobs")
  start=$(date +%s.%N)
  "$build/tools/ptsim-inspect" reduce "${opt[@]}" --output "$work/reduced" \
    "$src/tools/tests/compare/candidates/pa_off_by_one.sh" "$work/requests" \
    > "$work/report" 2> "$work/progress"
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v j="$jobs" -v n="$(wc -l < "$work/reduced")" \
      -v t="$(tail -n 1 "$work/progress")" \
    'BEGIN { printf "--jobs %s: %.2f s, %d lines left (%s)\n", j, e - s, n, t }'
done
