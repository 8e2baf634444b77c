#!/usr/bin/env bash
# Bad usage and unreadable input: every row gives the arguments, the exit
# status and the first line of standard error; a usage error's second line
# is the subcommand's usage.  Standard output stays empty.  Also --help.
#   bad_usage.sh INSPECT TESTS_DIR WORK_DIR
set -u
tool=$1 tests=$2 work=$3
rm -rf "$work" && mkdir -p "$work"
cd "$tests" || exit 1
fail=0

run() {
  LC_ALL=C "$tool" "$@" >"$work/stdout" 2>"$work/stderr"
  status=$?
}

# expect STATUS STDERR_LINE1 STDERR_LINE2_PREFIX ARGS...   (ARGS may be empty)
expect() {
  local want_status=$1 want_err1=$2 want_err2=$3
  shift 3
  run "$@"
  local err1 err2
  err1=$(sed -n 1p "$work/stderr")
  err2=$(sed -n 2p "$work/stderr")
  if [[ $status != "$want_status" || $err1 != "$want_err1" || $err2 != "$want_err2"* ||
        -s $work/stdout ]]; then
    echo "FAIL: ptsim-inspect $*"
    echo "  want status $want_status, stderr: $want_err1 / $want_err2..."
    echo "  got  status $status, stderr: $err1 / $err2"
    [[ -s $work/stdout ]] && echo "  and standard output: $(head -c 200 "$work/stdout")"
    fail=1
  fi
}

U='Usage: ptsim-inspect'
R=worked_example/requests C=worked_example/correct.result
expect 2 'ERROR: no subcommand given (state, diff, gen, compare, reduce, hunt, html, svg, cover, explain or grade)' "$U state"
expect 2 'ERROR: unknown subcommand: "show" (state, diff, gen, compare, reduce, hunt, html, svg, cover, explain or grade)' "$U state" show $R
expect 2 'ERROR: state: missing REQUEST_FILE' "$U state"  state
expect 2 'ERROR: state: missing REQUEST_FILE' "$U state"  state --json
expect 2 'ERROR: state: unknown option: "--jsn"' "$U state" state --jsn $R
expect 2 'ERROR: state: unexpected argument: "3"' "$U state" state $R 2 3
expect 2 'ERROR: state: LINE is not a line number (1 or more): "0"' "$U state" state $R 0
expect 2 'ERROR: state: LINE is not a line number (1 or more): "2x"' "$U state" state $R 2x
expect 2 'ERROR: state: LINE is not a line number (1 or more): "-1"' "$U state" state $R -- -1
expect 2 'ERROR: state: line 6 is past the end of worked_example/requests (5 lines)' '' state $R 6
expect 2 'ERROR: cannot open request file: missing.req: No such file or directory' '' state missing.req
expect 2 'ERROR: cannot open request file: data: Is a directory' '' state data 1
expect 2 'ERROR: diff: needs REQUEST_FILE, EXPECTED_RESULT and ACTUAL_RESULT' "$U diff" diff $R $C
expect 2 'ERROR: diff: unexpected argument: "extra"' "$U diff" diff $R $C $C extra
expect 2 'ERROR: diff: unknown option: "--json"' "$U diff" diff --json $R $C $C
expect 2 'ERROR: cannot open request file: missing.req: No such file or directory' '' diff missing.req $C $C
expect 2 'ERROR: cannot open expected result file: missing.result: No such file or directory' '' \
  diff $R missing.result $C
expect 2 'ERROR: cannot open actual result file: data: Is a directory' '' diff $R $C data
expect 2 'ERROR: the block of request line 2 must begin with a line count, not "x" (data/garbage.result line 1, data/garbage.result line 1)' '' \
  diff $R data/garbage.result data/garbage.result
expect 2 'ERROR: compare: needs CANDIDATE and REQUEST_FILE' "$U compare" compare
expect 2 'ERROR: compare: needs at least one REQUEST_FILE' "$U compare" compare /bin/true
expect 2 'ERROR: compare: --jobs needs a whole number from 1, not "0"' "$U compare" \
  compare --jobs 0 /bin/true $R
expect 2 'ERROR: compare: --jobs needs a whole number from 1, not "2x"' "$U compare" \
  compare --jobs=2x /bin/true $R
# --timeout: a positive decimal number, fraction and exponent optional, at
# most 1000000; one accepted lets compare go on to its request files.
for bad in -1 0 1e7 1000000.5 1e 1e+ .e1 e5 0x10 1,5 inf nan ' 1' 1e-400; do
  expect 2 "ERROR: compare: --timeout needs a positive number of seconds up to 1000000, not \"$bad\"" \
    "$U compare" compare --timeout="$bad" /bin/true $R
done
for good in 1e5 1E+6 1000000 0.5 .5 5. 2.5e-1; do
  expect 2 'ERROR: cannot open request file: missing.req: No such file or directory' '' \
    compare --timeout "$good" /bin/true missing.req
done
expect 2 'ERROR: compare: --json, --tap and --brief are ways to report: choose one' "$U compare" \
  compare --json --tap /bin/true $R
expect 2 'ERROR: compare: --json, --tap and --brief are ways to report: choose one' "$U compare" \
  compare --brief --tap /bin/true $R
expect 2 'ERROR: compare: --junit needs a non-empty path' "$U compare" compare --junit= /bin/true $R
expect 2 'ERROR: compare: --points weighs the tests of --results-json: give both' "$U compare" \
  compare --points $R /bin/true $R
expect 2 "ERROR: compare: --results-json: the report file is an input file: $R" '' \
  compare --results-json $R /bin/true $R
expect 2 'ERROR: grade: needs SUBMISSIONS_DIR and REQUEST_FILE' "$U grade" grade
expect 2 'ERROR: grade: needs at least one REQUEST_FILE' "$U grade" grade data
expect 2 'ERROR: grade: --program needs a file name in the submission, not "bin/run"' "$U grade" \
  grade --program bin/run data $R
expect 2 'ERROR: grade: --build-timeout needs a positive number of seconds, not "0"' "$U grade" \
  grade --build-timeout 0 data $R
expect 2 'ERROR: cannot open request file: missing.req: No such file or directory' '' \
  grade data missing.req
expect 2 "ERROR: compare: --junit: the report file is an input file: $R" '' \
  compare --junit $R /bin/true $R
expect 2 'ERROR: compare: --junit: the report file is an input file: /bin/true' '' \
  compare --junit /bin/true /bin/true $R
expect 2 'ERROR: compare: --junit: cannot create: missing/x.xml: No such file or directory' '' \
  compare --junit missing/x.xml /bin/true $R
expect 2 'ERROR: reduce: unknown option: "--junit"' "$U reduce" reduce --junit x /bin/true $R
# A temporary directory that cannot be made is named.
TMPDIR=/nonexistent expect 2 \
  'ERROR: compare: cannot create a temporary directory in /nonexistent (TMPDIR): No such file or directory' \
  '' compare /bin/true $R
expect 2 'ERROR: compare: --jobs needs a value' "$U compare" compare /bin/true $R --jobs
expect 2 'ERROR: compare: --keep needs a non-empty path' "$U compare" compare --keep= /bin/true $R
expect 2 'ERROR: compare: unknown option: "--output"' "$U compare" compare --output x /bin/true $R
expect 2 'ERROR: cannot open request file: missing.req: No such file or directory' '' \
  compare /bin/true $R missing.req
expect 2 'ERROR: cannot open request file: data: Is a directory' '' compare /bin/true data
expect 2 'ERROR: reduce: needs CANDIDATE and REQUEST_FILE' "$U reduce" reduce /bin/true
expect 2 'ERROR: reduce: unexpected argument: "x"' "$U reduce" reduce /bin/true $R x
expect 2 'ERROR: reduce: unknown option: "--keep"' "$U reduce" reduce --keep d /bin/true $R
expect 2 'ERROR: reduce: unknown option: "--json"' "$U reduce" reduce --json /bin/true $R
expect 2 'ERROR: reduce: --jobs needs a whole number from 1, not "-2"' "$U reduce" \
  reduce --jobs -2 /bin/true $R
expect 2 'ERROR: cannot open request file: missing.req: No such file or directory' '' \
  reduce /bin/true missing.req

expect 2 'ERROR: compare: --memory needs a whole number of MiB from 1, not "0"' "$U compare" \
  compare --memory 0 /bin/true $R
expect 2 'ERROR: reduce: --max-procs needs a whole number from 1, not "x"' "$U reduce" \
  reduce --max-procs x /bin/true $R
# Checked before anything runs, one line each: the candidate, --keep DIR,
# reduce's --output.
expect 2 'ERROR: compare: the candidate is not found on PATH: no-such-candidate' '' \
  compare no-such-candidate $R
expect 2 'ERROR: compare: the candidate is not a regular file: ./data' '' compare ./data $R
expect 2 'ERROR: reduce: the candidate is not executable: worked_example/requests' '' \
  reduce $R $R
expect 2 'ERROR: compare: --keep: worked_example/requests: Not a directory' '' \
  compare --keep $R /bin/true $R
expect 2 'ERROR: reduce: cannot create output file: missing/x: No such file or directory' '' \
  reduce --output missing/x /bin/true $R

# --help: the usage on standard output, nothing on standard error, status 0.
for args in "--help" "state --help" "diff --help" "state --json $R --help" "compare --help" \
            "compare --jobs 2 /bin/true $R --help" "reduce --help"; do
  read -ra a <<<"$args"
  run "${a[@]}"
  first=$(sed -n 1p "$work/stdout")
  want="$U"
  [[ ${a[0]} == state ]] && want="$U state [--json] REQUEST_FILE [LINE]"
  [[ ${a[0]} == diff ]] && want="$U diff REQUEST_FILE EXPECTED_RESULT ACTUAL_RESULT"
  [[ ${a[0]} == compare ]] && want="$U compare [--jobs N] [--timeout SECONDS] [--memory MIB] [--max-procs N]"
  [[ ${a[0]} == reduce ]] && want="$U reduce [--jobs N] [--timeout SECONDS] [--memory MIB] [--max-procs N]"
  if [[ $status != 0 || $first != "$want"* || -s $work/stderr ]]; then
    echo "FAIL: ptsim-inspect $args: status $status, first line: $first"
    fail=1
  fi
done
# What the helps must say: reduce's about trials that fail, the top-level
# help's gen line with --stats.
run reduce --help
grep -q 'runs past the timeout does not keep the' "$work/stdout" &&
  grep -q 'difference (unless that is the fault being reduced)' "$work/stdout" ||
  { echo "FAIL: reduce --help does not say when a failed trial keeps the difference"; fail=1; }
run --help
grep -q '^       ptsim-inspect gen .*\[--stats\]$' "$work/stdout" ||
  { echo "FAIL: --help: no gen --stats"; fail=1; }
exit $fail
