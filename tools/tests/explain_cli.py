#!/usr/bin/env python3
"""ptsim-inspect explain: the rule each line of the fixture meets, named in
words (the table the page test uses too); the va split and the entries looked
at in --json; the default request, a line without one, a range; bad usage;
and, on the corners gen's edges profile reaches, an explanation that accounts
for every status and message ptsim writes.
    explain_cli.py INSPECT REQUEST_FILE CASES WORK_DIR
"""
import json
import os
import subprocess
import sys
from pathlib import Path

inspect, request_file, cases_file, work = sys.argv[1:5]
work = Path(work)
work.mkdir(parents=True, exist_ok=True)
R = request_file
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def run(*args):
    return subprocess.run([inspect, *args], capture_output=True, text=True,
                          env={**os.environ, "LC_ALL": "C"}, timeout=120)


# Each rule, by its line.
for c in json.loads(Path(cases_file).read_text())["cases"]:
    r = run("explain", R, str(c["line"]))
    check(r.returncode == 0 and r.stdout.startswith(f"line {c['line']}: ") and c["phrase"] in r.stdout,
          f"line {c['line']} ({c['rule']}): {r.returncode} {r.stderr!r}\n{r.stdout}")

# --json: the va split (i1 = va bits 21-38, i2 = bits 12-38, offset = bits
# 0-11) and the entries looked at, as pid, level, index.
def slots(xs):
    return sorted((s["pid"], s["level"], s["index"]) for s in xs)


json_cases = [
    # line, va, i1, i2, offset, looked at, stopped at
    (3, "0x3000", 0, 3, 0, [(0, 0, 0), (0, 1, 0), (0, 2, 3)], [(0, 2, 3)]),
    (13, "0x400000", 2, 1024, 0, [(0, 0, 0), (0, 1, 2)], [(0, 1, 2)]),
    (45, "0x200ff8", 1, 512, 4088, [(0, 0, 0), (0, 1, 1)], [(0, 1, 1)]),
    (54, "0x0", 0, 0, 0, [(2, 1, 0), (2, 2, 7)], [(2, 2, 7)]),
]
for line, va, i1, i2, offset, look, stop in json_cases:
    r = run("explain", "--json", R, str(line))
    try:
        x = json.loads(r.stdout)
    except json.JSONDecodeError:
        check(False, f"--json {line}: not JSON: {r.stdout!r}")
        continue
    check(x["va"] == {"va": va, "i0": 0, "i1": i1, "i2": i2, "offset": offset},
          f"--json {line}: va {x['va']}")
    check(slots(x["consulted"]) == sorted(look) and slots(x["stops"]) == sorted(stop),
          f"--json {line}: consulted {x['consulted']}, stops {x['stops']}")
    check(x["accounted"] is True, f"--json {line}: not accounted for")

# No LINE: the last request (the line ptsim stops at); a line that holds no
# request: the one before it; a range: each request in it.
r = run("explain", R)
check(r.returncode == 0 and r.stdout.startswith("line 66: the line ptsim stops at")
      and "op_type 12 is not one of 0-10" in r.stdout, f"no LINE: {r.stdout!r}")
r = run("explain", R, "4")
check(r.returncode == 0 and r.stdout.startswith(
      "line 4 holds no request; the last request before it:\nline 3: op_type 0 (map)"),
      f"LINE 4: {r.stdout[:120]!r}")
r = run("explain", "--from", "26", "--to", "30", R)
heads = [l for l in r.stdout.splitlines() if l.startswith("line ")]
check(r.returncode == 0 and [h.split(":")[0] for h in heads] == ["line 27", "line 28", "line 30"],
      f"--from 26 --to 30: {heads}")
r = run("explain", "--json", "--from", "60", R)
lines = r.stdout.splitlines()
check(r.returncode == 0 and len(lines) == 4 and all(json.loads(l)["lines"] for l in lines),
      f"--json --from 60: {len(lines)} lines")

USAGE = "Usage: ptsim-inspect explain [--json] [--from LINE] [--to LINE] REQUEST_FILE [LINE]"
total = len(Path(R).read_text().splitlines())
bad = [
    (["explain"], "ERROR: explain: missing REQUEST_FILE", USAGE),
    (["explain", R, "0"], 'ERROR: explain: LINE is not a line number (1 or more): "0"', USAGE),
    (["explain", "--from", "3", R, "5"], "ERROR: explain: give LINE or --from/--to, not both", USAGE),
    (["explain", "--from", "9", "--to", "3", R], "ERROR: explain: --from 9 is after --to 3", USAGE),
    (["explain", R, "999"], f"ERROR: explain: line 999 is past the end of {R} ({total} lines)", ""),
    (["explain", "missing.req"], "ERROR: cannot open request file: missing.req: No such file or directory", ""),
]
for args, err1, err2 in bad:
    r = run(*args)
    got = r.stderr.splitlines() + ["", ""]
    check(r.returncode == 2 and got[0] == err1 and got[1] == err2 and r.stdout == "",
          f"{args}: status {r.returncode}, stderr {r.stderr!r}")
r = run("explain", "--help")
check(r.returncode == 0 and r.stdout.startswith(USAGE), "explain --help")

# Every request of the edges profile's corners: the reading of the entries
# accounts for ptsim's status and messages (no note that it does not).
edges = work / "edges.req"
r = run("gen", "--profile", "edges", "--seed", "7", "--lines", "4000", "--output", str(edges))
check(r.returncode == 0, f"gen: {r.stderr!r}")
r = run("explain", "--json", "--from", "1", str(edges))
rows = [json.loads(l) for l in r.stdout.splitlines()]
unaccounted = [x["lines"][0] for x in rows if not x["accounted"]]
check(r.returncode == 0 and len(rows) > 3000 and not unaccounted,
      f"edges: {len(rows)} requests, not accounted for: {unaccounted[:5]}")

sys.exit(1 if failures else 0)
