#!/usr/bin/env bash
# Faults of the files and streams around a run, one row each.
#   run.sh --list                 names of the rows
#   run.sh PTSIM WORK_DIR ROW     runs one row (exit 77: skipped)
#
# Every fault gives one diagnostic naming the file or stream and its reason,
# and exit status 1.  When the request file cannot be opened, the result
# file is not touched: each such row starts with a result file left by an
# earlier run and checks that it is unchanged.
set -u

if [ "${1:-}" = --list ]; then
  exec sed -n 's/^row_\([a-z0-9_]*\)() {.*/\1/p' "$0"
fi
[ $# -eq 3 ] || { echo "usage: $0 --list | PTSIM WORK_DIR ROW" >&2; exit 2; }
ptsim=$1 work=$2 row=$3

rm -rf "$work" && mkdir -p "$work"
MAP=$'0 0 1000 0 3000 1 1 0 0\n'
# The map's block and trace (hand-derived: leaf 0xc07 at lv2 index 0).
MAP_RES=$'9\n0 0\n0 0\n1 0xc07\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n'
MAP_OUT=$'\n --- op_type: 0\nlv0 1\nlv1 1\nlv2 c07\nreport op_type 0 ret 0\n'
OLD=$'an earlier run\'s result\n'
printf '%s' "$MAP" >"$work/requests"
printf '%s' "$OLD" >"$work/result"

fail=0
expect() {  # what, expected, actual
  if [ "$2" != "$3" ]; then
    echo "MISMATCH in $1:"
    echo "  expected: $(printf '%q' "$2")"
    echo "  actual:   $(printf '%q' "$3")"
    fail=1
  fi
}
# Runs ptsim with the given arguments; stdout to $stdout_to (default a file).
run() {
  local to=${stdout_to:-$work/stdout}
  "$ptsim" "$@" >"$to" 2>"$work/stderr"
  status=$?
  read_file stderr "$work/stderr"
  stdout=''
  if [ "$to" = "$work/stdout" ]; then read_file stdout "$work/stdout"; fi
}
# Sets variable $1 to the bytes of file $2, trailing line feeds included.
read_file() {
  local r
  r=$(cat "$2"; echo .)
  printf -v "$1" '%s' "${r%.}"
}

# ---- Request file --------------------------------------------------------------

row_request_missing() {
  run "$work/missing" "$work/result"
  expect status 1 "$status"
  expect stderr "ERROR: cannot open request file: $work/missing: No such file or directory"$'\n' "$stderr"
  expect stdout '' "$stdout"
  read_file result "$work/result"
  expect result "$OLD" "$result"
}
row_request_directory() {
  mkdir "$work/dir"
  run "$work/dir" "$work/result"
  expect status 1 "$status"
  expect stderr "ERROR: cannot open request file: $work/dir: Is a directory"$'\n' "$stderr"
  expect stdout '' "$stdout"
  read_file result "$work/result"
  expect result "$OLD" "$result"
}
row_request_under_a_file() {
  run "$work/requests/more" "$work/result"
  expect status 1 "$status"
  expect stderr "ERROR: cannot open request file: $work/requests/more: Not a directory"$'\n' "$stderr"
  read_file result "$work/result"
  expect result "$OLD" "$result"
}
# No permission.  Root reads any file, so as root ptsim runs as nobody (with
# setpriv) from a copy in a directory that nobody can reach.
row_request_unreadable() {
  local dir=$work runner=()
  if [ "$(id -u)" = 0 ]; then
    if ! command -v setpriv >/dev/null; then
      echo "SKIPPED: running as root and setpriv is missing, so no file is unreadable"
      exit 77
    fi
    dir=$(mktemp -d /tmp/ptsim-faults.XXXXXX)
    tmp_dir=$dir
    trap 'rm -rf "$tmp_dir"' EXIT
    chmod 755 "$dir"
    cp "$ptsim" "$dir/ptsim" && chmod 755 "$dir/ptsim"
    ptsim=$dir/ptsim
    runner=(setpriv --reuid=65534 --regid=65534 --clear-groups)
    if ! "${runner[@]}" test -x "$ptsim"; then
      echo "SKIPPED: running as root and cannot run ptsim as nobody with setpriv"
      exit 77
    fi
  fi
  printf '%s' "$MAP" >"$dir/requests"
  printf '%s' "$OLD" >"$dir/result"
  chmod 000 "$dir/requests"
  chmod 666 "$dir/result"  # ptsim could truncate it: it must not
  "${runner[@]}" "$ptsim" "$dir/requests" "$dir/result" >"$work/stdout" 2>"$work/stderr"
  expect status 1 "$?"
  read_file stderr "$work/stderr"
  read_file stdout "$work/stdout"
  read_file result "$dir/result"
  expect stderr "ERROR: cannot open request file: $dir/requests: Permission denied"$'\n' "$stderr"
  expect stdout '' "$stdout"
  expect result "$OLD" "$result"
}
# A read error after a successful open: reading /proc/self/mem at offset 0
# (an unmapped address) fails with EIO.
row_request_read_error() {
  run /proc/self/mem "$work/result"
  expect status 1 "$status"
  expect stderr $'ERROR: cannot open request file: /proc/self/mem: Input/output error\n' "$stderr"
  expect stdout '' "$stdout"
  read_file result "$work/result"
  expect result '' "$result"
}

# ---- Result file ---------------------------------------------------------------

row_result_in_missing_directory() {
  run "$work/requests" "$work/nodir/result"
  expect status 1 "$status"
  expect stderr "ERROR: cannot create result file: $work/nodir/result: No such file or directory"$'\n' "$stderr"
  expect stdout '' "$stdout"
}
row_result_is_directory() {
  mkdir "$work/dir"
  run "$work/requests" "$work/dir"
  expect status 1 "$status"
  expect stderr "ERROR: cannot create result file: $work/dir: Is a directory"$'\n' "$stderr"
  expect stdout '' "$stdout"
}
# The block is written when the result file is flushed at the end; the trace
# is complete.
row_result_dev_full() {
  run "$work/requests" /dev/full
  expect status 1 "$status"
  expect stderr $'ERROR: cannot write result file: /dev/full: No space left on device\n' "$stderr"
  expect stdout "$MAP_OUT" "$stdout"
}
# A result larger than the stream's buffer fails in the middle of the run.
row_result_dev_full_long_run() {
  for ((i = 0; i < 5000; i++)); do echo '-1 5'; done >"$work/requests"
  run "$work/requests" /dev/full
  expect status 1 "$status"
  expect stderr $'ERROR: cannot write result file: /dev/full: No space left on device\n' "$stderr"
}

# ---- Standard output -------------------------------------------------------------

# The trace is lost; the result file still holds the block.
row_stdout_dev_full() {
  stdout_to=/dev/full run "$work/requests" "$work/result"
  expect status 1 "$status"
  expect stderr $'ERROR: cannot write trace to standard output: No space left on device\n' "$stderr"
  read_file result "$work/result"
  expect result "$MAP_RES" "$result"
}
row_stdout_dev_full_long_run() {
  for ((i = 0; i < 5000; i++)); do printf '%s' "$MAP"; done >"$work/requests"
  stdout_to=/dev/full run "$work/requests" "$work/result"
  expect status 1 "$status"
  expect stderr $'ERROR: cannot write trace to standard output: No space left on device\n' "$stderr"
}
# A reader of the trace that stops at once (ptsim ... | head -1): the run is
# not killed, the failed write is reported, and the result file holds the
# whole block of every request carried out before it.  The requests map va 0
# and unmap it in turn, so the blocks are the map's and then all zeros.
row_stdout_closed_by_reader() {
  local i n blocks want=''
  local empty=$'9\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n'
  for ((i = 0; i < 20000; i++)); do printf '%s0 3 1000 0\n' "$MAP"; done >"$work/requests"
  timeout 60 "$ptsim" "$work/requests" "$work/result" 2>"$work/stderr" | head -1 >/dev/null
  status=${PIPESTATUS[0]}
  read_file stderr "$work/stderr"
  expect status 1 "$status"
  expect stderr $'ERROR: cannot write trace to standard output: Broken pipe\n' "$stderr"
  read_file result "$work/result"
  n=$(wc -l <"$work/result")
  blocks=$((n / 10))
  if [ $((n % 10)) != 0 ] || [ "$blocks" -lt 1 ] || [ "$blocks" -ge 40000 ]; then
    echo "MISMATCH: $n result lines: not whole blocks of some of the requests"
    fail=1
    return
  fi
  for ((i = 0; i < blocks; i++)); do
    if ((i % 2 == 0)); then want+=$MAP_RES; else want+=$empty; fi
  done
  expect "result ($blocks blocks)" "$want" "$result"
}
# A result path naming the request file, by the same path or a link, is
# refused before anything is written: the request file keeps every byte.
result_is_request() {  # result path
  run "$work/requests" "$1"
  expect status 1 "$status"
  expect stderr "ERROR: result file is the request file: $1"$'\n' "$stderr"
  expect stdout '' "$stdout"
  read_file requests "$work/requests"
  expect requests "$MAP" "$requests"
}
row_result_is_request_same_path() { result_is_request "$work/requests"; }
row_result_is_request_symlink() {
  ln -s requests "$work/link"
  result_is_request "$work/link"
}
row_result_is_request_hard_link() {
  ln "$work/requests" "$work/hard"
  result_is_request "$work/hard"
}
# A device that cannot be truncated is a fine result file.
row_result_dev_null() {
  run "$work/requests" /dev/null
  expect status 0 "$status"
  expect stderr '' "$stderr"
  expect stdout "$MAP_OUT" "$stdout"
}
# The usage line is standard output too.
row_usage_stdout_dev_full() {
  stdout_to=/dev/full run
  expect status 1 "$status"
  expect stderr $'ERROR: cannot write trace to standard output: No space left on device\n' "$stderr"
}

if ! declare -F "row_$row" >/dev/null; then
  echo "no row named $row" >&2
  exit 2
fi
"row_$row"
[ $fail = 0 ] && echo "ok: $row"
exit $fail
