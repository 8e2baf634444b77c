#!/usr/bin/env bash
# ptsim-inspect compare against candidates that are ptsim with one output
# perturbed (compare/candidates/): each row names the candidate, the
# options and request files, and the exit status; standard output must be
# compare/expected/NAME.out, derived by hand from the request files, and
# standard error empty.  Then --json, each file's run on record (--json and
# JUnit), --keep, a hang's process group and files run in parallel.
#   compare.sh PTSIM INSPECT TESTS_DIR WORK_DIR
set -u
ptsim=$1 tool=$2 data=$3/compare work=$4
rm -rf "$work" && mkdir -p "$work" && cp "$data"/*.req "$work/" && cd "$work" || exit 1
cp maps.req first.req
export PTSIM=$ptsim LC_ALL=C HANG_PIDS=$work/hang.pids
C=$data/candidates
fail=0

# row NAME STATUS CANDIDATE [OPTIONS] FILES...
row() {
  local name=$1 want=$2
  shift 2
  "$tool" compare "$@" > "$name.out" 2> "$name.err"
  local status=$?
  if [[ $status != "$want" ]]; then echo "FAIL: $name: status $status, wanted $want"; fail=1; fi
  if ! cmp -s "$data/expected/$name.out" "$name.out"; then
    echo "FAIL: $name: standard output differs:"; diff -u "$data/expected/$name.out" "$name.out" | head -n 40
    fail=1
  fi
  if [[ -s $name.err ]]; then echo "FAIL: $name: standard error:"; head -n 5 "$name.err"; fail=1; fi
}

row same            0 "$C/ptsim.sh" maps.req diag.req one.req
row trace_line      1 "$C/trace_line.sh" maps.req
row result_line     1 "$C/result_line.sh" maps.req
row status          1 "$C/status.sh" diag.req one.req
row drop_diagnostic 1 "$C/drop_diagnostic.sh" diag.req
row extra_line      1 "$C/extra_line.sh" one.req
row long_line       1 "$C/long_line.sh" one.req
row no_result       1 "$C/no_result.sh" one.req
row crash           1 "$C/crash.sh" one.req
# --brief: one line per file.
row brief           1 --brief "$C/mixed.sh" maps.req diag.req one.req
# A difference that begins at input the request format leaves undefined (a
# line of only white space, a lone carriage return, a malformed line, a pid
# outside -1..2, a va or an access outside the model) is no fault, unless
# --strict; one on a defined line before it still is.
row undefined       0 --brief "$C/lenient.sh" maps.req blank.req cr.req malformed.req pid.req \
                      va.req access.req
row undefined_cr    0 --brief "$C/refuse_cr.sh" cr.req
row undefined_strict 1 --brief --strict "$C/lenient.sh" blank.req va.req
row defined_first   1 --brief "$C/lenient.sh" defined_first.req pid.req
# Reports keep the order of the arguments though the first file ends last.
row slow_first      0 --jobs 4 "$C/slow_first.sh" first.req maps.req diag.req one.req

# A hang: killed at the timeout with everything it started.
: > "$HANG_PIDS"
start=$SECONDS
row hang            1 --timeout 1 --jobs 2 "$C/hang.sh" one.req diag.req
if (( SECONDS - start > 5 )); then echo "FAIL: hang: took $((SECONDS - start)) s"; fail=1; fi
alive() {  # a process that exists and is not a zombie
  local stat
  stat=$(cat "/proc/$1/stat" 2> /dev/null) && [[ ${stat##*) } != Z* ]]
}
while read -r pid; do
  for _ in 1 2 3 4 5 6 7 8 9 10; do alive "$pid" || break; sleep 0.2; done
  if alive "$pid"; then
    echo "FAIL: hang: its background process $pid survived"; kill "$pid"; fail=1
  fi
done < "$HANG_PIDS"
[[ $(wc -l < "$HANG_PIDS") == 2 ]] || { echo "FAIL: hang: candidates did not start"; fail=1; }

# --json: one object per file and one for the summary, each a valid JSON
# document on one line, holding what the text report says.
"$tool" compare --json "$C/trace_line.sh" maps.req one.req > json.out 2> json.err
[[ $? == 1 ]] || { echo "FAIL: json: status"; fail=1; }
python3 - json.out <<'PY' || fail=1
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
want_summary = {"files": 2, "same": 0, "differ": 2, "undefined": 0, "failed": 0,
                "sandboxed": False}
ok = len(rows) == 3 and rows[2] == want_summary
for row, (name, req_line) in zip(rows, [("maps.req", 2), ("one.req", 1)]):
    d = row["differences"][0]
    ok = ok and row["file"] == name and row["verdict"] == "differ" and row["outputs"] == ["trace"]
    ok = ok and d["output"] == "trace" and d["line"] == 5
    ok = ok and d["expected"]["text"] == "lv2 c07" and d["candidate"]["text"] == "lv2 c47"
    ok = ok and d["request"] == {"line": req_line, "text": "0 0 1000 0 3000 1 1 0 0"}
    ok = ok and [c["line"] for c in d["context"]["expected"]][:3] == [3, 4, 5]
if not ok:
    print("FAIL: json: unexpected objects:")
    for r in rows: print(" ", r)
    sys.exit(1)
PY

# --json: where a result line lies in its block, as fields; and undefined
# input with its line, text and reason.
"$tool" compare --json "$C/result_line.sh" maps.req > block.out 2>&1
"$tool" compare --json "$C/lenient.sh" va.req >> block.out 2>&1
python3 - block.out <<'PY' || fail=1
import json, sys
rows = [json.loads(l) for l in open(sys.argv[1])]
block = rows[0]["differences"][0]["block"]
want = {"kind": "summary", "process": 1, "level": 2, "block_line": 7, "block_lines": 10,
        "text": "block line 7 of 10: process 1 lv2 summary (leaf count, checksum)"}
undefined = rows[2]
ok = block == want and undefined["verdict"] == "undefined" and undefined["undefined"] == {
    "line": 2, "text": "0 3 1000 800000 odd", "reason": "a va outside the modelled 8 MiB"}
ok = ok and rows[3]["undefined"] == 1 and rows[3]["differ"] == 0
if not ok:
    print("FAIL: json block and undefined:"); [print(" ", r) for r in rows]; sys.exit(1)
PY

# Strings in JSON: a control byte and a quote in a candidate's line.
printf '#!/bin/sh\n"$PTSIM" "$@" > /dev/null; printf '"'"'\\001"q\\\\\\n'"'"'\n' > quote.sh
chmod +x quote.sh
"$tool" compare --json ./quote.sh one.req > quote.out 2>&1
python3 -c '
import json, sys
row = json.loads(open(sys.argv[1]).readline())
sys.exit(0 if row["differences"][0]["candidate"]["text"] == "\x01\"q\\" else 1)' quote.out ||
  { echo "FAIL: json strings:"; cat quote.out; fail=1; }

# Each file's run on record, in --json and as JUnit properties: how the
# candidate ended and the limit it hit.  One candidate, told by its request
# file's first line what to do.  A row: FILE VERDICT END LIMIT.
cat > runs.sh <<'SH'
#!/bin/sh
case $(head -n 1 "$1") in
  "# exit 3") "$PTSIM" "$@"; exit 3 ;;
  "# abort") kill -ABRT $$ ;;
  "# hang") exec sleep 30 ;;
  "# flood") "$PTSIM" "$@"; head -c 300000 /dev/zero; exit 0 ;;
  *) exec "$PTSIM" "$@" ;;
esac
SH
chmod +x runs.sh
record_rows=(
  "one.req    same    exit_status=0 none"
  "exit3.req  differ  exit_status=3 none"
  "abort.req  failed  signal=6      none"
  "hang.req   failed  signal=9      timeout"
  "flood.req  differ  exit_status=0 output"
)
for k in "exit 3" abort hang flood; do { echo "# $k"; cat one.req; } > "${k// /}.req"; done
timeout 60 "$tool" compare --json --junit runs.xml --timeout 1 ./runs.sh \
  one.req exit3.req abort.req hang.req flood.req > runs.out 2> runs.err
[[ $? == 1 && ! -s runs.err ]] || { echo "FAIL: run record: status or standard error"; cat runs.err; fail=1; }
python3 - runs.out runs.xml "${record_rows[@]}" <<'PY' || fail=1
import json, sys, xml.etree.ElementTree as ET
rows = [json.loads(l) for l in open(sys.argv[1])][:-1]
cases = ET.parse(sys.argv[2]).findall("testsuite/testcase")
problems = []
for got, case, want in zip(rows, cases, sys.argv[3:]):
    name, verdict, end, limit = want.split()
    key, code = end.split("=")
    run = got.get("run") or {}
    if got["file"] != name or got["verdict"] != verdict or list(got)[-1] != "run":
        problems.append(f"{name}: {got}")
    if list(run) != ["wall_seconds", "cpu_seconds", "peak_kib", key, "limit"] or \
       run[key] != int(code) or run["limit"] != limit:
        problems.append(f"{name}: run {run}")
    elif not (0 <= run["cpu_seconds"] and 0 < run["wall_seconds"] <= float(case.get("time")) + 0.001
              and run["peak_kib"] > 0):
        problems.append(f"{name}: times or memory {run}, trial {case.get('time')}")
    # The same record as JUnit properties, the test case's first child.
    props = case[0] if len(case) else None
    if props is None or props.tag != "properties" or \
       [(p.get("name"), p.get("value")) for p in props] != \
       [(k, f"{v:.3f}" if isinstance(v, float) else str(v)) for k, v in run.items()]:
        problems.append(f"{name}: junit {ET.tostring(case)[:300]!r}")
hang = rows[3]["run"] if len(rows) > 3 else {}
if not (1.0 <= hang.get("wall_seconds", 0) < 3 and hang.get("cpu_seconds", 1) < 0.5):
    problems.append(f"hang: wall or cpu {hang}")
if len(rows) != 5 or len(cases) != 5: problems.append(f"{len(rows)} objects, {len(cases)} cases")
if problems:
    print("FAIL: run record:"); [print(" ", p) for p in problems]; sys.exit(1)
PY

# --keep: both sides' outputs of the differing file only.
"$tool" compare --keep kept "$C/result_line.sh" maps.req one.req > keep.out 2>&1
[[ $? == 1 ]] || { echo "FAIL: keep: status"; fail=1; }
if [[ $(cd kept && find . -type f | sort | tr '\n' ' ') != "./1-maps.req/candidate.diagnostics ./1-maps.req/candidate.result ./1-maps.req/candidate.status ./1-maps.req/candidate.trace ./1-maps.req/expected.diagnostics ./1-maps.req/expected.result ./1-maps.req/expected.status ./1-maps.req/expected.trace " ]]; then
  echo "FAIL: keep: files kept:"; find kept -type f; fail=1
fi
"$ptsim" maps.req ptsim.result > ptsim.trace 2> ptsim.diagnostics
cmp -s ptsim.result kept/1-maps.req/expected.result || { echo "FAIL: keep: expected.result"; fail=1; }
cmp -s ptsim.trace kept/1-maps.req/expected.trace || { echo "FAIL: keep: expected.trace"; fail=1; }
[[ $(diff ptsim.result kept/1-maps.req/candidate.result | grep -c '^[<>]') == 2 ]] ||
  { echo "FAIL: keep: candidate.result"; fail=1; }
[[ $(cat kept/1-maps.req/expected.status kept/1-maps.req/candidate.status) == $'0\n0' ]] ||
  { echo "FAIL: keep: status files"; fail=1; }
# The report names the command that steps through the kept difference,
# and that command makes the page.
page_cmd="ptsim-inspect html --candidate kept/1-maps.req --output kept/1-maps.req/page.html maps.req"
grep -qxF "  step through it beside ptsim: $page_cmd" keep.out ||
  { echo "FAIL: keep: no page command in:"; cat keep.out; fail=1; }
"$tool" ${page_cmd#ptsim-inspect } 2> page.err && grep -q 'first-diff' kept/1-maps.req/page.html ||
  { echo "FAIL: keep: the page command failed:"; cat page.err; fail=1; }

# A closed standard output or an interruption ends the run cleanly: the
# runner's directory in TMPDIR is removed, the sides are killed, nothing
# is said on standard error.  A reader gone ends the kit by SIGPIPE (141)
# as it ends a tool whose reader went away: while the run goes on
# (| head -1 after the first report) or before it (the TAP plan, written
# once the runner is set up, to a pipe already closed).  Ctrl-C (SIGINT)
# during a run: status 130 and one line saying so.
for i in $(seq 100); do cp one.req "many$i.req"; done
mkdir -p tmp
ends_clean() {  # ends_clean NAME STATUS WANTED ERR
  if [[ $2 != "$3" || -n $4 || -n $(ls -A tmp) ]]; then
    echo "FAIL: $1: status $2 (wanted $3), stderr: $4, left in TMPDIR: $(ls -A tmp)"; fail=1
  fi
  rm -rf tmp/* tmp/.[!.]*
}
TMPDIR=$work/tmp timeout 60 "$tool" compare --jobs 2 "$C/ptsim.sh" many*.req 2> pipe.err |
  head -n 1 > /dev/null
ends_clean "compare | head -1" "${PIPESTATUS[0]}" 141 "$(cat pipe.err)"
{ sleep 0.3; TMPDIR=$work/tmp timeout 60 "$tool" compare --tap "$C/ptsim.sh" one.req 2> pipe.err; } |
  true
ends_clean "compare --tap into a closed pipe" "${PIPESTATUS[0]}" 141 "$(cat pipe.err)"
: > "$HANG_PIDS"
TMPDIR=$work/tmp "$tool" compare --timeout 30 --jobs 2 "$C/hang.sh" one.req diag.req \
  > int.out 2> int.err &
pid=$!
for _ in $(seq 50); do [[ $(wc -l < "$HANG_PIDS") == 2 ]] && break; sleep 0.1; done
kill -INT "$pid"
for _ in $(seq 50); do kill -0 "$pid" 2> /dev/null || break; sleep 0.1; done
kill -0 "$pid" 2> /dev/null && { echo "FAIL: SIGINT: compare went on"; kill -KILL "$pid"; fail=1; }
wait "$pid"
status=$?
[[ $(cat int.err) == "ERROR: interrupted by signal 2" ]] || { echo "FAIL: SIGINT: $(cat int.err)"; fail=1; }
ends_clean "compare, SIGINT" "$status" 130 ""
while read -r pid; do
  for _ in 1 2 3 4 5 6 7 8 9 10; do alive "$pid" || break; sleep 0.2; done
  if alive "$pid"; then
    echo "FAIL: SIGINT: the candidate's process $pid survived"; kill "$pid"; fail=1
  fi
done < "$HANG_PIDS"

# Unreadable request files stop it before anything runs.
"$tool" compare "$C/ptsim.sh" one.req missing.req > missing.out 2> missing.err
status=$?
if [[ $status != 2 || -s missing.out ||
      $(cat missing.err) != "ERROR: cannot open request file: missing.req: No such file or directory" ]]; then
  echo "FAIL: missing request file: status $status: $(cat missing.err)"; fail=1
fi
exit $fail
