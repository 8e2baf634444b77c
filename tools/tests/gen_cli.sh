#!/usr/bin/env bash
# ptsim-inspect gen's command line.
#   gen_cli.sh deterministic INSPECT WORK_DIR
#     the same bytes for the same arguments, whichever way they are given;
#     other seeds, other bytes; --lines counts request lines exactly
#   gen_cli.sh usage INSPECT WORK_DIR
#     bad usage and unwritable output: status 2, a message, nothing written
set -u
mode=$1 tool=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
cd "$work" || exit 1
fail=0

gen() { LC_ALL=C "$tool" gen "$@"; }

# Request lines: neither comments nor empty lines.
requests() { grep -cv -e '^#' -e '^$' "$1"; }

deterministic() {
  for p in edges mix access empty full; do
    gen --profile $p --seed 7 --lines 2000 >a.req || { echo "FAIL: $p: status $?"; fail=1; }
    gen --lines=2000 --seed=7 --profile=$p >b.req
    gen --seed 7 --lines 2000 --profile $p --output c.req
    gen --seed 7 --lines 2000 --profile $p --output - >d.req
    for f in b c d; do
      cmp -s a.req $f.req || { echo "FAIL: $p: $f.req differs from a.req"; fail=1; }
    done
    if [[ $(head -1 a.req) != "# ptsim-inspect gen --profile $p --seed 7 --lines 2000" ]]; then
      echo "FAIL: $p: first line: $(head -1 a.req)"; fail=1
    fi
    n=$(requests a.req)
    [[ $n == 2000 ]] || { echo "FAIL: $p: $n request lines, not 2000"; fail=1; }
    # (Past full's set-up, which maps every page the same way for any seed.)
    gen --profile $p --seed 8 --lines 8000 | tail -n +2 >e.req
    gen --profile $p --seed 7 --lines 8000 | tail -n +2 | cmp -s - e.req &&
      { echo "FAIL: $p: seeds 7 and 8 give the same requests"; fail=1; }
    # A shorter file is the start of the longer one: --lines only cuts.
    gen --profile $p --seed 7 --lines 500 | tail -n +2 >f.req
    [[ $(requests f.req) == 500 ]] || { echo "FAIL: $p: --lines 500"; fail=1; }
    tail -n +2 a.req | head -c "$(wc -c <f.req)" | cmp -s - f.req ||
      { echo "FAIL: $p: --lines 500 is not a prefix of --lines 2000"; fail=1; }
  done
  gen --lines 0 >z.req
  [[ $(requests z.req) == 0 ]] || { echo "FAIL: --lines 0 wrote requests"; fail=1; }
  # The default profile is edges, with seed 1 and 3000 lines.
  gen >g.req
  gen --profile edges --seed 1 --lines 3000 >h.req
  cmp -s g.req h.req || { echo "FAIL: the defaults are not edges, seed 1, 3000 lines"; fail=1; }
}

# expect STATUS STDERR_LINE1 ARGS...: standard output stays empty.
expect() {
  local want_status=$1 want_err=$2
  shift 2
  gen "$@" >out 2>err
  local status=$? err1
  err1=$(head -1 err)
  if [[ $status != "$want_status" || $err1 != "$want_err" || -s out ]]; then
    echo "FAIL: gen $*: status $status, stderr: $err1"
    echo "  want status $want_status, stderr: $want_err"
    fail=1
  fi
}

usage() {
  local U='Usage: ptsim-inspect gen [--profile NAME] [--seed N] [--lines N] [--output FILE] [--stats]'
  expect 2 'ERROR: gen: unknown profile: "bench" (edges, mix, access, empty or full)' --profile bench
  expect 2 'ERROR: gen: --seed is not a decimal number: "-1"' --seed -1
  expect 2 'ERROR: gen: --lines is not a decimal number: "1e3"' --lines 1e3
  expect 2 'ERROR: gen: --lines is not a decimal number: "18446744073709551616"' --lines 18446744073709551616
  expect 2 'ERROR: gen: --seed needs a value' --seed
  expect 2 'ERROR: gen: unknown option: "--line"' --line 5
  expect 2 'ERROR: gen: unexpected argument: "edges"' edges
  expect 2 'ERROR: gen: --output needs a file name' --output=
  # "--" ends the options, as for every subcommand: gen takes no operands.
  expect 2 'ERROR: gen: unexpected argument: "--lines"' --lines 2 -- --lines
  gen --lines 2 -- >dash.req 2>err
  [[ $? == 0 && $(requests dash.req) == 2 && ! -s err ]] ||
    { echo "FAIL: gen --lines 2 --: $(requests dash.req) requests, $(head -1 err)"; fail=1; }
  mkdir -p dir
  expect 2 'ERROR: cannot create output file: dir: Is a directory' --output dir
  gen --profile bench 2>err
  [[ $(sed -n 2p err) == "$U" ]] || { echo "FAIL: usage line: $(sed -n 2p err)"; fail=1; }
  # --help: the usage on standard output, status 0.
  gen --help >out 2>err
  if [[ $? != 0 || $(head -1 out) != "Usage: ptsim-inspect gen [--profile NAME]"* || -s err ]]; then
    echo "FAIL: gen --help"; fail=1
  fi
  # A write error is reported, with status 2.  Without a writable /dev/full
  # there is no write error to make: skipped, once the rest has passed.
  if [[ ! -w /dev/full ]]; then
    (( fail )) && return
    echo "SKIPPED: /dev/full is not writable, so the write error was not checked"
    exit 77
  fi
  gen --lines 10 >/dev/full 2>err
  local status=$?
  if [[ $status != 2 || $(head -1 err) != 'ERROR: cannot write the request file: standard output: No space left on device' ]]; then
    echo "FAIL: gen >/dev/full: status $status, stderr: $(head -1 err)"; fail=1
  fi
}

case $mode in
  deterministic) deterministic ;;
  usage) usage ;;
  *) echo "unknown mode $mode"; exit 2 ;;
esac
exit $fail
