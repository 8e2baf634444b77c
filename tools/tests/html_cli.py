#!/usr/bin/env python3
"""ptsim-inspect html and svg on the command line: bad usage, the output
never being an input, the line range, the page's size bound, and a page that is
self-contained and whose data survives any request text.  Its entries
have the kinds the man page defines for their values, and the values and
kinds worked out by hand in pictures.kinds.

    html_cli.py INSPECT REQUEST_FILE WORK_DIR
"""
import json
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written next to the sources
import kinds  # noqa: E402

inspect, request_file, work = sys.argv[1], Path(sys.argv[2]).resolve(), Path(sys.argv[3])
shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)
os.chdir(work)
R = str(request_file)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(*args):
    return subprocess.run([inspect, *args], capture_output=True, text=True,
                          env={**os.environ, "LC_ALL": "C"})


HTML_USAGE = "Usage: ptsim-inspect html [--candidate DIR] [--entries FILE] [--output FILE] [--from LINE]"
SVG_USAGE = "Usage: ptsim-inspect svg [--output FILE] REQUEST_FILE [LINE]"
lines = len(request_file.read_text().splitlines())

# args, first line of standard error, second line (the usage, or "").
bad = [
    (["html"], "ERROR: html: missing REQUEST_FILE", HTML_USAGE),
    (["html", R, R], f'ERROR: html: unexpected argument: "{R}"', HTML_USAGE),
    (["html", "--frm", "3", R], 'ERROR: html: unknown option: "--frm"', HTML_USAGE),
    (["html", "--from", "x", R], 'ERROR: html: --from is not a line number (1 or more): "x"', HTML_USAGE),
    (["html", "--to=0", R], 'ERROR: html: --to is not a line number (1 or more): "0"', HTML_USAGE),
    (["html", "--from", "5", "--to", "3", R], "ERROR: html: --from 5 is after --to 3", HTML_USAGE),
    (["html", R, "--output"], "ERROR: html: --output needs a value", HTML_USAGE),
    (["html", "--entries", "entries.txt", R], "ERROR: html: --entries needs --candidate", HTML_USAGE),
    (["html", "--to", "99", R], f"ERROR: html: line 99 is past the end of {R} ({lines} lines)", ""),
    (["html", "--from", "99", R], f"ERROR: html: line 99 is past the end of {R} ({lines} lines)", ""),
    (["html", "missing.req"], "ERROR: cannot open request file: missing.req: No such file or directory", ""),
    (["html", "--output", "no/such/dir/page.html", R],
     "ERROR: cannot create output file: no/such/dir/page.html: No such file or directory", ""),
    (["svg"], "ERROR: svg: missing REQUEST_FILE", SVG_USAGE),
    (["svg", R, "0"], 'ERROR: svg: LINE is not a line number (1 or more): "0"', SVG_USAGE),
    (["svg", R, "1", "2"], 'ERROR: svg: unexpected argument: "2"', SVG_USAGE),
    (["svg", "--json", R], 'ERROR: svg: unknown option: "--json"', SVG_USAGE),
    (["svg", R, "99"], f"ERROR: svg: line 99 is past the end of {R} ({lines} lines)", ""),
]
for args, err1, err2 in bad:
    r = run(*args)
    got = r.stderr.splitlines() + ["", ""]
    check(r.returncode == 2 and got[0] == err1 and got[1] == err2 and r.stdout == "",
          f"{args}: status {r.returncode}, stderr {r.stderr!r}, stdout {r.stdout[:80]!r}")

# A bad --entries file, after a good line: refused with the line that is
# not "LINE PID LEVEL INDEX RAW" and why (read before the candidate's DIR).
ok_line = "2 1 0 0 c05\n"
for bad_line, why in [
        ("3 0 2 0", "not LINE PID LEVEL INDEX RAW"),
        ("", "not LINE PID LEVEL INDEX RAW"),
        ("3 0 2 0 5 6", "not LINE PID LEVEL INDEX RAW"),
        ("0 0 2 0 5", "LINE is not a line number (1 or more)"),
        ("3 3 2 0 5", "PID is not 0, 1 or 2"),
        ("3 -1 2 0 5", "PID is not 0, 1 or 2"),
        ("3 0 3 0 5", "LEVEL is not 0, 1 or 2"),
        ("3 0 1 4 5", "INDEX is not an entry of lv1 (0 to 3)"),
        ("3 0 2 2048 5", "INDEX is not an entry of lv2 (0 to 2047)"),
        ("3 0 0 1 5", "INDEX is not an entry of lv0 (0 to 0)"),
        ("3 0 2 0 0x", "RAW is not a 64-bit hexadecimal value"),
        ("3 0 2 0 12g", "RAW is not a 64-bit hexadecimal value"),
        ("3 0 2 0 10000000000000000", "RAW is not a 64-bit hexadecimal value")]:
    Path("entries.txt").write_text(ok_line + bad_line + "\n")
    r = run("html", "--candidate", "no-such-dir", "--entries", "entries.txt", R)
    check(r.returncode == 2 and r.stderr == f'ERROR: html: --entries file entries.txt, line 2: {why}\n'
          and r.stdout == "", f"--entries {bad_line!r}: status {r.returncode}, stderr {r.stderr!r}")
r = run("html", "--candidate", "no-such-dir", "--entries", "no-such-file", R)
check(r.returncode == 2 and r.stderr.startswith("ERROR: html: cannot read --entries file: no-such-file: "),
      f"--entries no-such-file: status {r.returncode}, stderr {r.stderr!r}")

for sub, usage in (("html", HTML_USAGE), ("svg", SVG_USAGE)):
    r = run(sub, "--help")
    check(r.returncode == 0 and r.stdout.startswith(usage) and r.stderr == "", f"{sub} --help")

# The output is never the request file, by name or through a link: refused
# before anything is written.
link = work / "link.req"
link.symlink_to(request_file)
before = request_file.read_bytes()
for sub in ("html", "svg"):
    for target in (R, str(link)):
        r = run(sub, "--output", target, R)
        check(r.returncode == 2 and r.stderr == f"ERROR: output file is the request file: {target}\n",
              f"{sub} --output {target}: status {r.returncode}, {r.stderr!r}")
check(request_file.read_bytes() == before, "the request file changed")


def page_data(html):
    m = re.search(r'<script type="application/json" id="ptsim-data">\n(.*?)\n</script>', html, re.S)
    check(m is not None, "no data in the page")
    return json.loads(m.group(1)) if m else {}


def state_nonzero(line):
    out = json.loads(run("state", "--json", R, str(line)).stdout)
    return {(p["pid"], e["level"], e["index"]): e["raw"] for p in out["processes"] for e in p["entries"]}


# The whole file: the page is written, then the note of `state` that ptsim
# stops at line 29 (by hand: op_type 11).
r = run("html", "--output", "page.html", R)
check(r.returncode == 0 and r.stderr ==
      "note: ptsim stops at line 29 (unsupported op_type: 11): later lines are not replayed\n"
      and Path("page.html").stat().st_size > 0, f"html {R}: {r.returncode} {r.stderr!r}")
d = page_data(Path("page.html").read_text())
check(d.get("stopped_at") == {"line": 29, "reason": "unsupported op_type: 11"} and
      d["steps"][-1][:2] == [29, "r"], f"html {R}: stopped_at {d.get('stopped_at')}")

# Every step of the data, the changes applied forward from the start and
# then backward from the end, holds the entries `state --json` prints for
# its line, in its columns.
steps, per = d["steps"], len(d["slots"])
values, delta, offsets = d["values"], d["delta"], d["offsets"]


def state_rows(line):
    out = json.loads(run("state", "--json", R, str(line)).stdout)
    return {(p["pid"], e["level"], e["index"]): [e["kind"], e["frame"], e["pa"] or "-", e["flags"], e["raw"]]
            for p in out["processes"] for e in p["entries"]}


def rows_of(cur):
    rows = {}
    for slot, vid in cur.items():
        if vid != 0:
            label = d["slots"][slot % per][0]
            rows[(slot // per, int(label[2]), int(label[4:-1]))] = values[vid]
    return rows


kinds.check_definitions(check)
hand = {}
for hline, pid, level, index, raw, kind in kinds.hand_entries():
    hand.setdefault(hline, []).append(((pid, level, index), raw, kind))
cur = dict(zip(d["base"][::2], d["base"][1::2]))
forward = []
for i, step in enumerate(steps):
    for k in range(offsets[i], offsets[i + 1], 3):
        cur[delta[k]] = delta[k + 2]
    forward.append(rows_of(cur))
    check(forward[-1] == state_rows(step[0]), f"data after line {step[0]} differs from state")
    wrong = [e for e, v in forward[-1].items() if v[0] != kinds.kind(e[1], v[4])]
    check(not wrong, f"data after line {step[0]}: kinds differ from the man page's at {wrong[:5]}")
    for entry, raw, kind in hand.pop(step[0], []):
        got = forward[-1].get(entry, ["empty", "", "", "", "0x0"])
        check(int(got[4], 16) == raw and got[0] == kind,
              f"data after line {step[0]}: {entry} is {got[0]} {got[4]}, not {kind} {raw:#x}")
check(not hand, f"lines of pictures.kinds that are no step: {sorted(hand)}")
for i in range(len(steps) - 1, 0, -1):
    for k in range(offsets[i + 1] - 3, offsets[i] - 3, -3):
        cur[delta[k]] = delta[k + 1]
    check(rows_of(cur) == forward[i - 1], f"data back at line {steps[i - 1][0]} differs")

# A range: the tables before --from are the data's starting point, and only
# the requests from --from to --to are steps.
r = run("html", "--from", "12", "--to", "22", R)
check(r.returncode == 0 and r.stderr == "", f"html --from 12 --to 22: {r.returncode} {r.stderr!r}")
d = page_data(r.stdout)
want_lines = [n for n, l in enumerate(request_file.read_text().splitlines(), 1)
              if 12 <= n <= 22 and l and not l.startswith("#")]
check([s[0] for s in d.get("steps", [])] == want_lines, f"range steps: {[s[0] for s in d.get('steps', [])]}")
per = len(d.get("slots", [])) or 1
base = {}
for slot, vid in zip(d.get("base", [])[::2], d.get("base", [])[1::2]):
    s = d["slots"][slot % per][0]  # "lvL[I]"
    level, index = int(s[2]), int(s[4:-1])
    base[(slot // per, level, index)] = d["values"][vid][4]
check(base == state_nonzero(11), "range: the starting tables are not those of state 11")

# Self-contained: nothing to fetch, whatever the request text holds; the
# data stays valid JSON and inside its script element.
odd = work / "odd.req"
odd.write_bytes(b"# </script><script>alert(1)</script>\n"
                b"0 0 1000 0 3000 1 1 0 0 </script><!-- \xff\n")
r = subprocess.run([inspect, "html", str(odd)], capture_output=True)
html = r.stdout.decode("utf-8")  # raises when the page is not UTF-8
check(r.returncode == 0, f"odd.req: status {r.returncode}")
check(html.count("</script>") == 2, f"{html.count('</script>')} script ends in the page, not 2")
steps = page_data(html).get("steps", [])
check(len(steps) == 1 and steps[0][2] == "0 0 1000 0 3000 1 1 0 0 </script><!-- \u00ff",
      f"odd.req: step {steps[:1]}")
for pattern in (r"\bsrc=", r"\bhref=", r"<link", r"@import", r"url\(", r"https?://(?!www\.w3\.org/2000/svg)"):
    check(re.search(pattern, html) is None, f"the page holds {pattern}")

# The page's bound is its size: 200 MiB.  Each access below walks all 2048
# pages of the four huge pages in three processes, so a few hundred lines
# pass it; the refusal names the line and a range that fits, which does.
big = work / "big.req"
maps = "".join(f"-1 0 200000 {b:x} {b:x} 1 1 0 0\n" for b in range(0, 0x800000, 0x200000))
big.write_text(maps + "-1 10 7fefff 0 1 0 0 0\n" * 400)
r = run("html", "--output", "/dev/null", str(big))
m = re.fullmatch(rf"ERROR: html: the page of {re.escape(str(big))} from line 1 grows past 200 MiB "
                 r"at line (\d+), more than a browser opens in a few seconds: choose fewer lines "
                 r"with --from and --to \(--from 1 --to (\d+) fits\)\n", r.stderr)
check(r.returncode == 2 and m is not None and int(m.group(2)) == int(m.group(1)) - 1 and
      100 < int(m.group(1)) < 404, f"a page past the bound: {r.returncode} {r.stderr!r}")
if m:
    r = run("html", "--output", "/dev/null", "--to", m.group(2), str(big))
    check(r.returncode == 0 and r.stderr == "", f"the range that fits: {r.returncode} {r.stderr!r}")

sys.exit(1 if failures else 0)
