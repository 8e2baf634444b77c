#!/usr/bin/env bash
# ptsim against ptsim-plain, the same program built from the plain functions
# alone (PTSIM_FAST_PATHS=0): on each request file both must write the same
# result file, trace and diagnostics, byte for byte, and end with the same
# status.
#   run.sh PTSIM PTSIM_PLAIN WORK_DIR gen INSPECT PROFILE LINES SEED...
#       files of ptsim-inspect gen --profile PROFILE --lines LINES, one per
#       seed; an edges file whose first comment says it stops the run must
#       end with status 255 in both builds, every other file with 0
#   run.sh PTSIM PTSIM_PLAIN WORK_DIR files FILE...
#       the given request files
set -u
[ $# -ge 5 ] || { echo "usage: $0 PTSIM PTSIM_PLAIN WORK_DIR gen|files ..." >&2; exit 2; }
fast=$1 plain=$2 work=$3 mode=$4
shift 4
rm -rf "$work" && mkdir -p "$work"

fail=0
checked=0
# Runs both builds on one request file; want is the status both must end
# with, or empty when any status will do as long as both agree.
compare() {  # name, request file, wanted status
  local name=$1 req=$2 want=$3 status_fast status_plain differs=0
  local out=$work/$name
  timeout 60 "$fast" "$req" "$out.fast.result" >"$out.fast.trace" 2>"$out.fast.diag"
  status_fast=$?
  timeout 60 "$plain" "$req" "$out.plain.result" >"$out.plain.trace" 2>"$out.plain.diag"
  status_plain=$?
  for part in result trace diag; do
    if ! cmp -s "$out.fast.$part" "$out.plain.$part"; then
      echo "DIFFERS: $name: $part: $(cmp "$out.fast.$part" "$out.plain.$part" 2>&1)"
      differs=1
    fi
  done
  if [ "$status_fast" != "$status_plain" ]; then
    echo "DIFFERS: $name: status $status_fast (fast) and $status_plain (plain)"
    differs=1
  elif [ -n "$want" ] && [ "$status_fast" != "$want" ]; then
    echo "WRONG STATUS: $name: $status_fast in both builds, not $want"
    differs=1
  fi
  checked=$((checked + 1))
  # Kept only when this file's runs differ.
  if [ $differs -ne 0 ]; then
    fail=1
  else
    rm -f "$out".fast.* "$out".plain.*
  fi
}

case $mode in
  gen)
    inspect=$1 profile=$2 lines=$3
    shift 3
    [ $# -gt 0 ] || { echo "$0: no seeds" >&2; exit 2; }
    for seed in "$@"; do
      name=$profile-$seed
      req=$work/$name.req
      if ! timeout 60 "$inspect" gen --profile "$profile" --seed "$seed" --lines "$lines" \
          --output "$req"; then
        echo "gen failed: --profile $profile --seed $seed --lines $lines"
        exit 1
      fi
      want=0
      if head -1 "$req" | grep -q 'stopping the run'; then want=255; fi
      compare "$name" "$req" "$want"
    done
    ;;
  files)
    for req in "$@"; do
      name=$(basename "$(dirname "$req")")-$(basename "$req")
      compare "$name" "$req" ""
    done
    ;;
  *) echo "$0: unknown mode: $mode" >&2; exit 2 ;;
esac
if [ $fail -ne 0 ]; then
  echo "FAIL: the builds differ (outputs kept in $work)"
  exit 1
fi
echo "OK: $checked request files, the same outputs and status from both builds"
