#!/usr/bin/env bash
# Files per second of `ptsim-inspect compare` with ptsim itself as the
# candidate: FILES request files of REQUESTS mixed requests each, compared
# once with --jobs 1 and once with the default (one per CPU).
#   bench/compare_rate.sh BUILD_DIR [FILES] [REQUESTS] [WORK_DIR]
set -eu
build=$(cd "$1" && pwd) files=${2:-1000} requests=${3:-40}
work=${4:-$(mktemp -d)}
mkdir -p "$work/files"
for ((i = 1; i <= files; i++)); do
  "$build/bench/ptsim_gen" mix "$requests" "$i" > "$work/files/$i.req" 2> /dev/null
done
printf '#!/bin/sh\nexec %s "$@"\n' "$build/ptsim" > "$work/candidate"
chmod +x "$work/candidate"
for jobs in 1 default; do
  opt=()
  [[ $jobs == default ]] || opt=(--jobs "$jobs")
  start=$(date +%s.%N)
  "$build/tools/ptsim-inspect" compare "${opt[@]}" "$work/candidate" "$work"/files/*.req |
    tail -n 1
  end=$(date +%s.%N)
  awk -v s="$start" -v e="$end" -v n="$files" -v j="$jobs" \
    'BEGIN { printf "--jobs %s: %.2f s, %.0f files/s\n", j, e - s, n / (e - s) }'
done
