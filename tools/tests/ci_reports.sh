#!/usr/bin/env bash
# compare's reports for CI systems, read by real consumers of each format:
# the JUnit XML file by Python's xml.etree and by junitparser (Debian's
# python3-junitparser), the TAP stream by tap-parser (Debian's
# node-tap-parser).  One run of a candidate that is the same on one file,
# differs on one, crashes on one and differs only from undefined input on
# one; then a candidate whose trace holds control bytes, invalid UTF-8 and
# "]]>", on a file whose name holds XML's markup characters.  TAP and JUnit
# names with #, \, a doubled slash and control bytes.  Each test
# case's run as properties, read by junitparser too.  Without the
# consumers it reports itself skipped (.ci/run installs them).
#   ci_reports.sh PTSIM INSPECT TESTS_DIR WORK_DIR
set -u
ptsim=$1 tool=$2 data=$3/compare work=$4
# Debian's packages: its own Python, and Node.js with its module directory.
py=/usr/bin/python3
export NODE_PATH=/usr/share/nodejs
if ! "$py" -c 'import junitparser' 2> /dev/null ||
   ! node -e 'require("tap-parser")' 2> /dev/null; then
  echo "SKIP: needs python3-junitparser and node-tap-parser (apt-get install python3-junitparser node-tap-parser)"
  exit 77
fi
rm -rf "$work" && mkdir -p "$work" && cp "$data"/*.req "$work/" && cd "$work" || exit 1
export PTSIM=$ptsim LC_ALL=C
mixed=$data/candidates/mixed.sh
fail=0
files=(swaps.req maps.req one.req blank.req)

# JUnit: one suite, a case per file in argument order, counts and messages.
timeout 60 "$tool" compare --junit report.xml "$mixed" "${files[@]}" > text.out 2>&1
[[ $? == 1 ]] || { echo "FAIL: junit: status"; cat text.out; fail=1; }
"$py" - report.xml "$mixed" <<'PY' || fail=1
import sys, xml.etree.ElementTree as ET
from junitparser import JUnitXml, TestSuite, Failure, Error, Skipped, Properties
path, cand = sys.argv[1], sys.argv[2]
ET.parse(path)  # well-formed
xml = JUnitXml.fromfile(path)
suites = list(xml) if not isinstance(xml, TestSuite) else [xml]
problems = []
if len(suites) != 1: problems.append(f"{len(suites)} suites")
s = suites[0]
if (s.name, s.tests, s.failures, s.errors, s.skipped) != (cand, 4, 1, 1, 1):
    problems.append(f"suite {s.name} tests {s.tests} failures {s.failures} errors {s.errors} skipped {s.skipped}")
cases = list(s)
if [c.name for c in cases] != ["swaps.req", "maps.req", "one.req", "blank.req"]:
    problems.append(f"names {[c.name for c in cases]}")
if any(c.classname != cand for c in cases): problems.append("classname")
kinds = [[type(r).__name__ for r in c.result] for c in cases]
if kinds != [[], ["Failure"], ["Error"], ["Skipped"]]: problems.append(f"results {kinds}")
else:
    f, e, k = cases[1].result[0], cases[2].result[0], cases[3].result[0]
    want = 'trace line 5 (request line 2: 0 0 1000 0 3000 1 1 0 0): expected "lv2 c07", candidate "lv2 c47"'
    if f.message != want: problems.append(f"failure message {f.message!r}")
    if not f.text.startswith("maps.req: differ in trace\n  trace line 5: request line 2:") or \
       '> 5  "lv2 c47"' not in f.text:
        problems.append(f"failure text {f.text!r}")
    if e.message != "the candidate was killed by signal 11 (SIGSEGV)": problems.append(f"error {e.message!r}")
    if k.message != "undefined input at request line 2: a line of only white space":
        problems.append(f"skipped {k.message!r}")
if any(c.time < 0 for c in cases) or s.time < max(c.time for c in cases): problems.append("times")
# Each case's run as properties, before its result: the crash by its
# signal, the other three by exit status 0, none at a limit.
ends = [("exit_status", "0"), ("exit_status", "0"), ("signal", "11"), ("exit_status", "0")]
for c, end in zip(cases, ends):
    first = next(iter(c._elem), None)
    props = {p.name: p.value for p in (c.child(Properties) or [])}
    if first is None or first.tag != "properties" or \
       list(props) != ["wall_seconds", "cpu_seconds", "peak_kib", end[0], "limit"] or \
       props[end[0]] != end[1] or props["limit"] != "none" or \
       float(props["wall_seconds"]) <= 0 or float(props["cpu_seconds"]) < 0 or int(props["peak_kib"]) <= 0:
        problems.append(f"{c.name}: properties {props}")
if problems:
    print("FAIL: junit:", "; ".join(problems)); print(open(path).read()); sys.exit(1)
PY

# TAP: version 14, the plan first, a result per file, a failure's YAML.
timeout 60 "$tool" compare --tap "$mixed" "${files[@]}" > report.tap 2> tap.err
[[ $? == 1 && ! -s tap.err ]] || { echo "FAIL: tap: status or standard error"; cat tap.err; fail=1; }
[[ $(head -n 2 report.tap) == $'TAP version 14\n1..4' ]] || { echo "FAIL: tap: no plan first"; fail=1; }
node - report.tap <<'JS' || fail=1
const Parser = require("tap-parser");
const fs = require("fs");
const asserts = [];
const p = new Parser();
p.on("assert", (a) => asserts.push(a));
p.on("complete", (r) => {
  const d = asserts[1] && asserts[1].diag || {};
  const problems = [];
  if (r.plan.start !== 1 || r.plan.end !== 4) problems.push("plan " + JSON.stringify(r.plan));
  if (r.count !== 4 || r.pass !== 2 || r.fail !== 2 || r.skip !== 1) problems.push("counts");
  if (asserts.map((a) => a.ok).join() !== "true,false,false,true") problems.push("results");
  if (asserts.map((a) => a.name).join() !== "swaps.req,maps.req,one.req,blank.req") problems.push("names");
  if (!asserts[3] || asserts[3].skip !== "undefined input at request line 2: a line of only white space")
    problems.push("skip " + JSON.stringify(asserts[3]));
  if (d.output !== "trace" || d.line !== 5 || d.expected !== "lv2 c07" || d.candidate !== "lv2 c47" ||
      d.request_line !== 2 || d.request !== "0 0 1000 0 3000 1 1 0 0")
    problems.push("diag " + JSON.stringify(d));
  if (!asserts[2] || !asserts[2].diag || asserts[2].diag.message !== "failed: the candidate was killed by signal 11 (SIGSEGV)")
    problems.push("crash " + JSON.stringify(asserts[2]));
  if (problems.length) {
    console.log("FAIL: tap: " + problems.join("; "));
    console.log(fs.readFileSync(process.argv[2], "utf8"));
    process.exitCode = 1;
  }
});
fs.createReadStream(process.argv[2]).pipe(p);
JS

# TAP names escape # and \: a file named like a TODO directive still fails,
# and a backslash reads back as itself.
cp maps.req 'new # TODO later.req' && cp swaps.req 'back\slash.req'
timeout 60 "$tool" compare --tap "$mixed" 'new # TODO later.req' 'back\slash.req' > names.tap 2>&1
node - names.tap <<'JS' || fail=1
const Parser = require("tap-parser");
const fs = require("fs");
const asserts = [];
const p = new Parser();
p.on("assert", (a) => asserts.push(a));
p.on("complete", (r) => {
  const got = asserts.map((a) => [a.ok, a.name, !!a.todo]);
  if (r.fail !== 1 || r.todo !== 0 ||
      JSON.stringify(got) !== JSON.stringify([[false, "new # TODO later.req", false], [true, "back\\slash.req", false]])) {
    console.log("FAIL: tap names: " + JSON.stringify(got) + " fail " + r.fail + " todo " + r.todo);
    console.log(fs.readFileSync(process.argv[2], "utf8"));
    process.exitCode = 1;
  }
});
fs.createReadStream(process.argv[2]).pipe(p);
JS

# JUnit names: the paths as given with no doubled slash, and every control
# byte escaped alike (a tab as a line feed).
mkdir -p sub && cp swaps.req sub/ && cp swaps.req $'tab\there.req' && cp swaps.req $'new\nline.req'
timeout 60 "$tool" compare --junit names.xml "$(dirname "$mixed")//mixed.sh" sub//swaps.req \
  $'tab\there.req' $'new\nline.req' > names.out 2>&1
"$py" - names.xml "$mixed" <<'PY' || fail=1
import sys
from junitparser import JUnitXml, TestSuite
xml = JUnitXml.fromfile(sys.argv[1])
s = list(xml)[0] if not isinstance(xml, TestSuite) else xml
names = [c.name for c in s]
want = ["sub/swaps.req", "tab\\x09here.req", "new\\x0aline.req"]
if s.name != sys.argv[2] or names != want or any(c.classname != sys.argv[2] for c in s):
    print(f"FAIL: junit names: suite {s.name!r}, cases {names!r}"); print(open(sys.argv[1]).read()); sys.exit(1)
PY

# Whatever the candidate writes, and whatever a file's name holds, the JUnit
# file stays well-formed and shows it escaped.
cat > hostile.sh <<'SH'
#!/bin/sh
"$PTSIM" "$@" > /dev/null 2> /dev/null
status=$?
printf '\001\033[31m]]> <![CDATA[ & </failure> \377\376 "\n' >&2
printf '\000]]>\r\n'
exit $status
SH
chmod +x hostile.sh
cp one.req 'a&b<c>]]>"q".req'
timeout 60 "$tool" compare --junit hostile.xml ./hostile.sh 'a&b<c>]]>"q".req' > hostile.out 2>&1
[[ $? == 1 ]] || { echo "FAIL: hostile: status"; cat hostile.out; fail=1; }
"$py" - hostile.xml <<'PY' || fail=1
import sys, xml.etree.ElementTree as ET
from junitparser import JUnitXml
raw = open(sys.argv[1], "rb").read()
raw.decode("ascii")  # nothing the candidate wrote reaches the file raw
root = ET.fromstring(raw)
case = root.find("testsuite/testcase")
failure = case.find("failure")
problems = []
if case.get("name") != 'a&b<c>]]>"q".req': problems.append(f"name {case.get('name')!r}")
text = failure.text or ""
for want in ['"\\x00]]>\\r"', '"\\x01\\x1b[31m]]> <![CDATA[ & </failure> \\xff\\xfe \\""']:
    if want not in text: problems.append(f"missing {want!r}")
if "diagnostics" not in failure.get("message") and "trace" not in failure.get("message"):
    problems.append(f"message {failure.get('message')!r}")
JUnitXml.fromfile(sys.argv[1])
if problems:
    print("FAIL: hostile:", "; ".join(problems)); print(raw.decode()); sys.exit(1)
PY
exit $fail
