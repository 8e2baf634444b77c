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
    # a map that succeeds looks at its leaf but stops nowhere
    (3, "0x3000", 0, 3, 0, [(0, 0, 0), (0, 1, 0), (0, 2, 3)], []),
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

# Operations that go through: what decided each is named, the entry and the
# flag, and nothing is marked as where it stopped.  Each request with
# phrases is explained; the phrases are derived by hand from the rules
# (frames and flag bytes worked out from the map, split and updates above).
decided = [
    # process 0: a huge page rw at frame 0x400 in block 1, split (lv2[512 + k]
    # gets frame 0x400 + k), then page 0x3ea000 (lv2[1002]) loses w
    ("0 0 200000 200000 400000 1 1 0 0", []),
    ("0 6 1000 200000", ["lv1[1] is not a table pointer, so it is split"]),
    ("0 2 1000 3ea000 1 0 0 0", ["permissions: r kept; w taken off", "a and d stay clear"]),
    # and so does lv2[1010]; the scan takes w off at the first, lv2[1002]
    ("0 2 1000 3f2000 1 0 0 0", []),
    # a later page lacks w: the huge page is made without it
    ("0 8 200000 200000 0", ["from 0x400 to 0x5ff without a gap",
                             "lv2[1002] lacks w: the huge page is made without w",
                             "one huge page at frame 0x400 with flags vr------"]),
    # process 1: block 0 split and promoted back, every page vrw-----
    ("1 0 200000 0 600000 1 1 0 0", []),
    ("1 6 1000 0", []),
    ("1 8 200000 0 0", ["every page of block 0 has flags vrw-----: the huge page is made with them",
                        "one huge page at frame 0x600 with flags vrw-----"]),
    # block 1 whose first page lacks w, by promote_all (block 0 is a huge page now)
    ("1 0 200000 200000 800000 1 1 0 0", []),
    ("1 6 1000 200000", []),
    ("1 2 1000 200000 1 0 0 0", []),
    ("1 9 200000 1", ["lv1[0]", "not a table pointer, skipped",
                      "lv2[512] lacks w: the huge page is made without w",
                      "one huge page at frame 0x800 with flags vr------"]),
    # process 2: 4 KiB pages 0x1000 read (a), 0x2000 written (d alone), 0x3000
    # untouched; huge pages in block 2 read (a), in block 3 written (d alone)
    ("2 0 1000 1000 5000 1 1 0 0", ["lv2[1] has frame 0, so the slot counts as free"]),
    ("2 0 1000 2000 6000 1 1 0 0", []),
    ("2 0 1000 3000 7000 1 1 0 0", []),
    ("2 10 4 1000 1 0 0 0", ["lv2[1] gives r (a read): the access is allowed",
                             "a set in lv2[1] (an access that is not a write sets a)"]),
    ("2 10 4 2000 0 1 0 0", ["lv2[2] gives w (a write): the access is allowed",
                             "d set in lv2[2] (a write sets d, not a)"]),
    ("2 0 200000 400000 800000 1 0 0 0", []),
    ("2 0 200000 600000 a00000 1 1 0 0", []),
    ("2 10 4 400000 1 0 0 0", ["lv1[2] gives r (a read): the access is allowed",
                               "a set in lv1[2]"]),
    ("2 10 4 600000 0 1 0 0", ["d set in lv1[3] (a write sets d, not a)"]),
    # reclaim: a decides, at each page size, whatever d is
    ("2 5", ["of the 3 valid pages of its block, 1 kept and 2 swapped out",
             "lv2[1] has a: kept",
             "lv2[2] lacks a: swapped out (v cleared) although d is set",
             "lv2[3] lacks a: swapped out (v cleared; ",
             "lv1[1] is not valid (v clear): the block is skipped",
             "lv1[2] has a: kept",
             "lv1[3] lacks a: swapped out (v cleared) although d is set",
             # frame 6, vrw----d (0x87) without v; frame 0xa00, vrw----d without v
             "changed lv2[2] 0x1887 (leaf-4k, frame 0x6, flags vrw----d) -> 0x1886",
             "changed lv1[3] 0x280087 (leaf-2m, frame 0xa00, flags vrw----d) -> 0x280086"]),
    # lv2[1] kept its a; a write sets d beside it, then an update clears both
    ("2 10 4 1000 0 1 0 0", ["d set in lv2[1] (a write sets d, not a)"]),
    ("2 2 1000 1000 1 0 1 0", ["the flag byte vrw---ad (0xc7) of lv2[1] is replaced as a whole "
                               "by vr-x---- (0xb)",
                               "permissions: r kept; x given; w taken off",
                               "a and d cleared",
                               "changed lv2[1] 0x14c7 (leaf-4k, frame 0x5, flags vrw---ad) -> 0x140b"]),
]
decided_file = work / "decided.req"
decided_file.write_text("".join(req + "\n" for req, _ in decided))
for n, (req, phrases) in enumerate(decided, 1):
    if not phrases:
        continue
    r = run("explain", str(decided_file), str(n))
    missing = [p for p in phrases if p not in r.stdout]
    check(r.returncode == 0 and not missing and "stops here" not in r.stdout
          and "returns -1" not in r.stdout,
          f"decided line {n} ({req}): missing {missing}\n{r.stdout}")
    r = run("explain", "--json", str(decided_file), str(n))
    x = json.loads(r.stdout)
    check(x["stops"] == [] and x["accounted"] is True,
          f"decided line {n} ({req}): --json stops {x['stops']}, accounted {x['accounted']}")
# The kept pages are not changed: the pass leaves their a set.
r = run("explain", str(decided_file), str([req for req, _ in decided].index("2 5") + 1))
check("changed lv2[1] " not in r.stdout and "changed lv1[2] " not in r.stdout,
      f"reclaim changed a kept page:\n{r.stdout}")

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
