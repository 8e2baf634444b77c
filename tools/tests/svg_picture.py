#!/usr/bin/env python3
"""ptsim-inspect svg: a well-formed picture whose cells have the kinds the man
page defines for the entries `state --json` gives for the same line, and
the hand-derived kinds of pictures.kinds, with that line's changes outlined.

    svg_picture.py INSPECT REQUEST_FILE WORK_DIR
"""
import json
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET
from pathlib import Path

sys.dont_write_bytecode = True  # nothing written next to the sources
import kinds  # noqa: E402

SVG = "{http://www.w3.org/2000/svg}"
inspect, request_file, work = sys.argv[1], Path(sys.argv[2]), Path(sys.argv[3])
shutil.rmtree(work, ignore_errors=True)
work.mkdir(parents=True)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL:", what)


def state_kinds(path, line):
    """The kinds of the entries state --json gives for line, by the man page's
    definitions (not state's own kinds): "pid,level,index" -> kind."""
    args = [inspect, "state", "--json", str(path)] + ([str(line)] if line else [])
    out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
    return {f"{p['pid']},{e['level']},{e['index']}": kinds.kind(e["level"], e["raw"])
            for p in json.loads(out)["processes"] for e in p["entries"]}


kinds.check_definitions(check)
hand = {}
for hline, pid, level, index, raw, kind in kinds.hand_entries():
    hand.setdefault(hline, []).append((f"{pid},{level},{index}", kind))


def picture(path, line, to_file):
    args = [inspect, "svg"] + (["--output", str(to_file)] if to_file else []) + [str(path)]
    args += [str(line)] if line else []
    r = subprocess.run(args, capture_output=True)
    # Past the line ptsim refuses (29, by hand), the note that state writes too.
    note = (b"note: ptsim stops at line 29 (unsupported op_type: 11): later lines are not replayed\n"
            if path == request_file and (line is None or line >= 29) else b"")
    check(r.returncode == 0 and r.stderr == note, f"svg {line}: status {r.returncode}, {r.stderr!r}")
    data = to_file.read_bytes() if to_file else r.stdout
    return ET.fromstring(data)  # raises on a picture that is not well-formed XML


def cells(root):
    return {f"{r.get('data-pid')},{r.get('data-level')},{r.get('data-index')}": r
            for r in root.iter(SVG + "rect") if r.get("data-level") is not None}


# Changed slots by hand: the map of line 3 writes lv0[0], lv1[0], lv2[0] of
# process 0; line 5 is a comment; line 9 maps the first page of process 2;
# line 11 a huge page of process 1; the split of line 12 rewrites lv1[1] and
# block 1 of process 1; line 16 maps a page where process 2's lv0 and lv1
# entries are already what it writes; the reclaim pass of line 17 evicts
# process 0's lv2[1], process 1's huge page and process 2's lv2[3] and
# lv2[4]; line 29 is refused and changes nothing; the whole file ends, after
# the refusal, with the tables of line 28, whose swap-in set v of process
# 0's lv2[0].
split = ["1,1,1"] + [f"1,2,{i}" for i in range(512, 1024)]
cases = [(3, ["0,0,0", "0,1,0", "0,2,0"]), (5, []), (9, ["2,0,0", "2,1,0", "2,2,4"]),
         (11, ["1,0,0", "1,1,1"]), (12, split), (13, None), (15, ["0,2,0"]), (16, ["2,2,3"]),
         (17, ["0,2,1", "1,1,1", "2,2,3", "2,2,4"]), (22, ["2,1,2"]), (25, None), (28, None),
         (29, []), (30, []), (None, ["0,2,0"])]
check(set(hand) <= {line for line, _ in cases}, "a line of pictures.kinds is not drawn")
fills = {}
for n, (line, changed) in enumerate(cases):
    root = picture(request_file, line, work / f"{line}.svg" if n % 2 else None)
    got = cells(root)
    want = state_kinds(request_file, line)
    check(len(got) == 3 * 2053, f"svg {line}: {len(got)} cells")
    wrong = [s for s, r in got.items() if r.get("data-kind") != want.get(s, "empty")]
    check(not wrong, f"svg {line}: kinds differ from the man page's at {wrong[:5]}")
    for slot, kind in hand.get(line, []):
        check(slot in got and got[slot].get("data-kind") == kind,
              f"svg {line}: {slot} is {got[slot].get('data-kind') if slot in got else None}, not {kind}")
    check(set(want) <= set(got), f"svg {line}: entries without a cell")
    for r in got.values():
        fills.setdefault(r.get("data-kind"), set()).add(r.get("fill"))
    if changed is not None:
        outlined = sorted(s for s, r in got.items() if r.get("class") == "chg")
        check(outlined == sorted(changed), f"svg {line}: outlined {outlined[:6]}...")

# One colour per kind, a different one for each.
check(all(len(f) == 1 for f in fills.values()), f"a kind has several fills: {fills}")
check(len({min(f) for f in fills.values()}) == len(fills), f"two kinds share a fill: {fills}")
check({"empty", "table", "leaf-4k", "leaf-2m", "swapped", "other"} <= set(fills),
      f"kinds drawn: {sorted(fills)}")

# A cell's title is its row as `state` prints it (by hand: frame 0x401 with
# v r w x is 0x401 << 10 | 0xf).
root = picture(request_file, 12, None)
title = cells(root)["1,2,513"].find(SVG + "title")
check(title is not None and title.text ==
      "lv2[513]  0x201000-0x201fff  leaf-4k  0x401  0x401000  vrwx----  0x000000000010040f",
      f"title of process 1 lv2[513]: {title.text if title is not None else None}")

# Names and lines with markup characters stay well-formed.
odd = work / "a&b<c>.req"
odd.write_bytes(b'0 0 1000 0 3000 1 1 0 0 "&<\xff>\n')
root = picture(odd, 1, None)
caption = "".join(t.text or "" for t in root.iter(SVG + "text") if t.get("class") == "caption")
check(caption == 'tables after line 1 of ' + str(odd) + ': 0 0 1000 0 3000 1 1 0 0 \\"&<\\xff>',
      f"caption {caption!r}")
check(cells(root)["0,2,0"].get("data-kind") == "leaf-4k", "odd file: lv2[0] is not leaf-4k")

sys.exit(1 if failures else 0)
