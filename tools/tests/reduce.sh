#!/usr/bin/env bash
# ptsim-inspect reduce: a long request file on which a candidate differs in
# one trace line comes down to the two lines that make the difference, in
# their simplest form; the same with a candidate that crashes or hangs on
# some trial files; --time keeps the smallest file found so far; never
# written over an input; a file without a difference is refused.
#   reduce.sh PTSIM INSPECT TESTS_DIR WORK_DIR
set -u
ptsim=$1 tool=$2 tests=$3 work=$4
rm -rf "$work" && mkdir -p "$work" && cd "$work" || exit 1
export PTSIM=$ptsim LC_ALL=C
C=$tests/compare/candidates
fail=0

# The two lines the fault needs, as make_requests.sh writes them at lines
# 700 and 1500 of 2000, after simplification: the map on its own process,
# without its read permission (a valid entry is translated all the same), and
# the access by process 0 alone, with no access kind (never a permission
# failure).
want_lines=$'0 0 1000 3000 5000 0 0 0 0\n0 10 4 3abc 0 0 0 0'
"$tests/reduce/make_requests.sh" 2000 700 1500 > big.req
cp big.req big.orig

# reduce_ok NAME [OPTIONS] CANDIDATE FILE: status 0, the wanted lines in
# FILE.reduced (or --output), stdout shows them and compare's report for them.
reduce_ok() {
  local name=$1 out
  shift
  "$tool" reduce "$@" > "$name.out" 2> "$name.err"
  local status=$?
  out=${*: -1}.reduced
  [[ $* == *--output* ]] && out=$name.reduced
  if [[ $status != 0 ]]; then echo "FAIL: $name: status $status"; tail -n 3 "$name.err"; fail=1; fi
  # The lines left, as the progress lines tell them, never grow.
  if ! awk -F': ' '/ lines? left,/ { split($3, w, " "); n = w[1] + 0
                                      if (seen && n > last) bad = 1; last = n; seen = 1 }
                   END { exit bad }' "$name.err"; then
    echo "FAIL: $name: the lines left grow:"; cat "$name.err"; fail=1
  fi
  if [[ $(cat "$out" 2> /dev/null) != "$want_lines" ]]; then
    echo "FAIL: $name: $out holds:"; head -n 5 "$out"; fail=1
  fi
  local want_out
  want_out="wrote $out: 2 lines (${*: -1} has 2000)
$want_lines

$out: differ in trace
  trace line 13: request line 2: 0 10 4 3abc 0 0 0 0
    expected:  \"access OK, pa: 0x5abc\"
    candidate: \"access OK, pa: 0x5abd\""
  if [[ $(head -n 8 "$name.out") != "$want_out" ]]; then
    echo "FAIL: $name: standard output:"; head -n 12 "$name.out"; fail=1
  fi
  # Progress on standard error, ending with the summary.
  if [[ $(tail -n 1 "$name.err") != "reduce: done: 2 of 2000 lines left, "*" tests run, "*" s" ]]; then
    echo "FAIL: $name: standard error ends:"; tail -n 2 "$name.err"; fail=1
  fi
  cmp -s big.req big.orig || { echo "FAIL: $name: the input changed"; fail=1; }
}

reduce_ok plain "$C/pa_off_by_one.sh" big.req
# The first step cuts after the access.
grep -q '^reduce: cut after the first difference: 1500 lines left, ' plain.err ||
  { echo "FAIL: plain: no cut after line 1500:"; head -n 3 plain.err; fail=1; }

# No file is tried twice: the candidate logs what it is given.  Only the
# original (run twice, to see that it differs each time) and the result
# (the last trial, run again once written) come twice.
export TRIALS_LOG=$work/trials.log
reduce_ok logged --output logged.reduced "$C/logging.sh" big.req
twice=$(sort trials.log | uniq -d | sort)
want=$( (md5sum < big.req; md5sum < logged.reduced) | sort)
if [[ $twice != "$want" || $(sort trials.log | uniq -c | awk '$1 > 2' | wc -l) != 0 ]]; then
  echo "FAIL: logged: files tried more than once:"; sort trials.log | uniq -c | awk '$1 > 1'; fail=1
fi
reduce_ok one_job --jobs 1 --output one_job.reduced "$C/pa_off_by_one.sh" big.req
# Trials on which the candidate crashes or hangs do not show the difference;
# the reducer goes on.
export FLAKY_LOG=$work/flaky.log
start=$SECONDS
reduce_ok flaky --timeout 2 "$C/flaky_trials.sh" big.req
if (( SECONDS - start > 60 )); then echo "FAIL: flaky: took $((SECONDS - start)) s"; fail=1; fi
if ! grep -qx crash flaky.log || ! grep -qx hang flaky.log; then
  echo "FAIL: flaky: the candidate did not both crash and hang on some trial"; fail=1
fi

# --time bounds the whole reduction.  A candidate that hangs on every file
# (every trial keeps the fault: a timeout, 0.5 s each): stopped at 3 s with
# the smallest file found so far written, smaller than the original but not
# down to nothing, and said to be so; its sleeps are killed, nothing is
# left in TMPDIR.  With --time shorter than the original's two runs,
# nothing is known: status 1, nothing written.
"$tests/reduce/make_requests.sh" 300 100 200 > hang.req
mkdir -p tmp
export HANG_PIDS=$work/hang.pids
: > "$HANG_PIDS"
start=$(date +%s%N)
TMPDIR=$work/tmp timeout 30 "$tool" reduce --jobs 4 --timeout 0.5 --time 3 "$C/hang.sh" hang.req \
  > time.out 2> time.err
status=$? took=$(( ($(date +%s%N) - start) / 1000000 ))
left=$(wc -l < hang.req.reduced)
if [[ $status != 0 ]] || (( took < 3000 || took > 5000 || left < 2 || left >= 300 )) ||
   [[ $(head -n 1 time.out) != "wrote hang.req.reduced: $left lines (hang.req has 300)" ||
      $(sed -n "2,$((left + 1))p" time.out) != "$(cat hang.req.reduced)" ||
      $(tail -n 1 time.out) != "reduce stopped for time (--time 3 s): hang.req.reduced is the smallest file found so far that keeps the difference, not run again" ||
      $(tail -n 1 time.err) != "reduce: stopped for time: $left of 300 lines left, "* ]]; then
  echo "FAIL: --time: status $status after $took ms, $left lines:"; head -n 1 time.out
  tail -n 2 time.out time.err; fail=1
fi
[[ -z $(ls -A tmp) ]] || { echo "FAIL: --time: left in TMPDIR: $(ls -A tmp)"; fail=1; }
sleep 0.5
while read -r pid; do
  if [[ -e /proc/$pid && $(cut -d' ' -f3 "/proc/$pid/stat") != Z ]]; then
    echo "FAIL: --time: the candidate's process $pid survived"; kill "$pid"; fail=1
  fi
done < "$HANG_PIDS"
rm -f hang.req.reduced
TMPDIR=$work/tmp timeout 30 "$tool" reduce --timeout 0.5 --time 0.7 "$C/hang.sh" hang.req \
  > short.out 2> short.err
status=$?
if [[ $status != 1 || -s short.out || -e hang.req.reduced ||
      $(cat short.err) != "ERROR: reduce: --time ran out (0.7 s) before hang.req had run twice: nothing written" ]]; then
  echo "FAIL: --time before two runs: status $status: $(cat short.err)"; fail=1
fi

# Never over an input file: the request file by name or by a hard link, or
# the candidate.  Refused before any work, the files untouched.
ln big.req link.req
cp "$C/pa_off_by_one.sh" cand.sh
for out in big.req link.req cand.sh; do
  "$tool" reduce --output "$out" ./cand.sh big.req > over.out 2> over.err
  status=$?
  if [[ $status != 2 || $(cat over.err) != "ERROR: reduce: the output file is an input file: $out" ]]; then
    echo "FAIL: --output $out: status $status: $(cat over.err)"; fail=1
  fi
done
cmp -s big.req big.orig && cmp -s cand.sh "$C/pa_off_by_one.sh" ||
  { echo "FAIL: an input changed"; fail=1; }

# A candidate whose outputs change between runs never makes reduce claim a
# difference it did not see again: differing on its first run only, it is
# refused after a second run of the original; on its first two runs, the
# last check of the written file says that it shows no difference.
"$tests/reduce/make_requests.sh" 10 3 8 > small.req
export RUNS_FILE=$work/runs DIFFER_RUNS=1
"$tool" reduce "$C/first_runs_only.sh" small.req > once.out 2> once.err
status=$?
if [[ $status != 1 || -s once.out || -e small.req.reduced ||
      $(cat once.err) != "ERROR: reduce: small.req: the candidate does not give the same outputs on every run: it differs from ptsim on one run and not on the next" ]]; then
  echo "FAIL: first run only: status $status:"; cat once.out once.err; fail=1
fi
rm -f "$RUNS_FILE"
# One job: the candidate's run counter is not safe for runs at the same time.
DIFFER_RUNS=2 "$tool" reduce --jobs 1 --output twice.reduced "$C/first_runs_only.sh" small.req > twice.out 2> twice.err
status=$?
if [[ $status != 1 || $(tail -n 1 twice.err) != "ERROR: reduce: twice.reduced no longer shows the difference when run again: the candidate does not give the same outputs on every run" ||
      $(head -n 1 twice.out) != "wrote twice.reduced: 10 lines (small.req has 10)" ||
      $(tail -n 2 twice.out) != $'\ntwice.reduced: same' ]]; then
  echo "FAIL: first two runs only: status $status:"; head -n 2 twice.out; tail -n 3 twice.out twice.err; fail=1
fi

# No difference: said so, status 1, nothing written.
rm -f big.req.reduced
"$tool" reduce "$C/ptsim.sh" big.req > same.out 2> same.err
status=$?
if [[ $status != 1 || -s same.out || -e big.req.reduced ||
      $(cat same.err) != "ERROR: reduce: the candidate does not differ from ptsim on big.req: nothing to reduce" ]]; then
  echo "FAIL: no difference: status $status: $(cat same.err)"; fail=1
fi

# A status that differs only where ptsim refuses a line: the file is cut
# after it, and the refused line is all that is left.
printf '0 0 1000 0 3000 1 1 0 0\n# c\n1 3 1000 0\n0 12\n0 0 1000 1000 3000 1 1 0 0\n' > stop.req
"$tool" reduce "$C/status_zero.sh" stop.req > stop.out 2> stop.err
status=$?
want='wrote stop.req.reduced: 1 line (stop.req has 5)
0 12

stop.req.reduced: differ in status
  status: expected 255, candidate 0 (ptsim stops at request line 1: 0 12)'
if [[ $status != 0 || $(cat stop.out) != "$want" ]]; then
  echo "FAIL: status: $status:"; cat stop.out stop.err; fail=1
fi
# Undefined input: never kept in a reduced file, though both sides agree on
# it (a va outside the model, a lone carriage return); a file whose first
# difference begins at one shows no fault.  lenient.sh skips the line
# holding "odd", a defined one here.
printf '0 3 1000 900000\n\r\n0 0 1000 0 3000 1 1 0 0\n-1 5 odd\n0 0 1000 7ff000 3000 1 1 0 0\n' > undef.req
"$tool" reduce "$C/lenient.sh" undef.req > undef.out 2> undef.err
status=$?
if [[ $status != 0 || $(cat undef.req.reduced) != "-1 5 odd" ]] ||
   ! grep -q '^reduce: drop undefined input: ' undef.err; then
  echo "FAIL: undefined input kept: status $status:"; cat undef.req.reduced undef.err; fail=1
fi
# A difference that needs the undefined line: not reduced, status 1.
printf '#!/bin/sh\n"$PTSIM" "$@"; s=$?\ngrep -q "$(printf "^\\r$")" "$1" && echo extra\nexit $s\n' > needs_cr.sh
chmod +x needs_cr.sh
printf '\r\n0 0 1000 0 3000 1 1 0 0\n' > needs.req
"$tool" reduce ./needs_cr.sh needs.req > needs.out 2> needs.err
status=$?
if [[ $status != 1 || -e needs.req.reduced ||
      $(tail -n 1 needs.err) != "ERROR: reduce: needs.req: the difference does not show without the lines of undefined input, which a reduced file never keeps" ]]; then
  echo "FAIL: needs undefined input: status $status: $(tail -n 1 needs.err)"; fail=1
fi
printf '0 0 1000 0 3000 1 1 0 0\n0 0 1000 800000 3000 1 1 0 0 odd\n' > only.req
"$tool" reduce "$C/lenient.sh" only.req > only.out 2> only.err
status=$?
if [[ $status != 1 || -s only.out || -e only.req.reduced ||
      $(cat only.err) != "ERROR: reduce: only.req: the candidate differs from ptsim only from undefined input at request line 2: a va outside the modelled 8 MiB, which is no fault: nothing to reduce" ]]; then
  echo "FAIL: undefined input only: status $status: $(cat only.err)"; fail=1
fi
exit $fail
