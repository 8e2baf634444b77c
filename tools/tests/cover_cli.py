#!/usr/bin/env python3
"""cover: small request files, each reaching a handful of corners worked out
by hand from the rules, checked against `cover --json`; --missing; and
--minimize on a set with redundant files.

    cover_cli.py INSPECT WORK_DIR MAN_PAGE
"""
import json
import os
import re
import shutil
import subprocess
import sys

inspect, work, man_page = sys.argv[1], sys.argv[2], sys.argv[3]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
failures = []


def run(*args):
    p = subprocess.run([inspect, "cover", *args], capture_output=True, timeout=60,
                       env={**os.environ, "LC_ALL": "C"})
    return p.returncode, p.stdout.decode(), p.stderr.decode()


def reached(args):
    status, out, err = run("--json", *args)
    doc = json.loads(out)
    return status, {c["name"] for c in doc["corners"] if c["files"]}, doc, err


def write(name, text):
    path = os.path.join(work, name)
    with open(path, "w", newline="") as f:
        f.write(text)
    return path


# name, request file, the corners it reaches, cover's exit status.
MAP_ONE = {"op-map-one", "map-4k-ok"}
CASES = [
    # The map leaves the trace hexadecimal; the access's header is decimal
    # again; the read sets a.
    ("map_read", "0 0 1000 0 3000 1 1 0 0\n0 10 4 0 1 0 0 0\n",
     MAP_ONE | {"op-macc-one", "access-4k-ok", "access-sets-a", "header-dec-after-hex"}, 0),
    # Processes 0 and 2 have no lv0: their messages leave the trace hex, so
    # process 1's 342 is written 156 and the trailer fffffffd.
    ("swap_in_342_hex", "1 0 1000 0 5000 1 0 0 0\n-1 1 1000 0\n",
     MAP_ONE | {"op-swap_in-all", "swap_in-4k-fail", "swap_in-invalid-lv0", "swap_in-342-hex",
                "trailer-hex", "trailer-hex-sum"}, 0),
    # Entry 1 of block 0 is not valid: 442 and index 1, in decimal after the
    # map left the trace hex; the trailer's -1 in decimal too.
    ("promote_442", "0 0 1000 0 3000 1 0 0 0\n0 8 200000 0 0\n",
     MAP_ONE | {"op-promote-one", "promote-fail", "promote-442", "refusal-after-hex-request",
                "trailer-dec-after-hex"}, 0),
    # A write-only page at frame 0: a write ending on the boundary of an
    # unmapped page, a read refused (-2), an access of size 0 asking nothing.
    ("access_ends", "2 0 1000 1000 0 0 1 0 0\n2 10 1 fff 0 1 0 0\n2 10 2 1ffd 1 0 0 0\n"
     "2 10 0 1000 0 0 0 0\n",
     MAP_ONE | {"op-macc-one", "header-dec-after-hex", "access-invalid-lv2", "access-end-on-page",
                "access-end-before-page", "access-no-read", "access-4k-denied", "access-size-0",
                "access-no-kinds", "access-4k-ok", "access-sets-a", "access-pa-0"}, 0),
    # Every line form at once; the last line has no line feed.
    ("forms", "# comment\r\n#0 0 1000 0 0 1 0 0 0\n\n 0\t00 0x1000  0X0 0A000 1 0 0 0 extra\r",
     MAP_ONE | {"form-comment", "form-comment-crlf", "form-comment-request", "form-empty-line",
                "form-leading-space", "form-tab", "form-dec-leading-zero", "form-0x", "form-0X",
                "form-upper-hex", "form-hex-leading-zero", "form-blank-run", "form-extra-fields",
                "form-crlf", "form-no-final-lf"}, 0),
    # The size error leaves the diagnostics hex, so the stop's messages are
    # hex; the line after the stop is not read.
    ("stop_hex", "0 0 3 0 0 1 0 0 0\n0 12\n0 0 1000 0 0 1 0 0 0\n",
     {"op-map-one", "map-page-size", "unsupported-op_type", "unsupported-op_type-hex",
      "stop-lines-after"}, 0),
    ("stop_dec", "-1 -3\n",
     {"unsupported-op_type", "unsupported-op_type-negative", "unsupported-op_type-dec"}, 0),
    # A malformed line: status 2, the corners before it count, none after.
    ("malformed", "0 5\n0 0 1000 zz 0 1 0 0 0\n0 5\n-1 5\n", {"op-swap_out_all-one"}, 2),
    # A huge page split and promoted back; a write crossing into block 1,
    # whose lv1 is invalid, after setting d on the first page.
    ("huge_round_trip", "0 0 200000 0 400000 1 1 0 0\n0 6 1000 0\n0 8 200000 0 1\n"
     "0 10 2 1fffff 0 1 0 0\n",
     {"op-map-one", "map-huge-ok", "op-split-one", "split-ok", "op-promote-one", "promote-ok",
      "op-macc-one", "access-end-past-page", "access-end-past-block", "access-invalid-lv1",
      "access-later-page-fails", "access-sets-d", "access-write-not-a"}, 0),
    ("fresh_access_all", "-1 10 0 0 0 0 0 0\n",
     {"op-macc-all", "access-invalid-lv0", "access-no-kinds", "access-size-0"}, 0),
    # pid -1 swap_out: process 0's lv1 is a huge page (silent), process 1
    # swaps out, process 2 has no lv0: ret -2, in hex.
    ("swap_out_three_ways", "0 0 200000 0 400000 1 0 0 0\n1 0 1000 0 5000 1 0 0 0\n-1 4 1000 0\n",
     MAP_ONE | {"map-huge-ok", "op-swap_out-all", "swap_out-4k-ok", "swap_out-4k-fail",
                "swap_out-invalid-lv0", "swap_out-4k-in-huge", "trailer-hex", "trailer-hex-sum"}, 0),
    # Page 0 of a split block loses w; the promotion takes it, and the huge
    # page refuses a write.
    ("promote_mixed_w", "0 0 200000 0 400000 1 1 0 0\n0 6 1000 0\n0 2 1000 0 1 0 0 0\n"
     "0 8 200000 0 0\n0 10 1 0 0 1 0 0\n",
     {"op-map-one", "map-huge-ok", "op-split-one", "split-ok", "op-update_attribute-one",
      "update_attribute-4k-ok", "op-promote-one", "promote-ok", "promote-mixed-w",
      "promote-first-page-without-w", "op-macc-one", "access-no-write", "access-huge-denied"}, 0),
    # A page written but never read is evicted by the reclaim pass.
    ("reclaim_dirty", "0 0 1000 0 3000 1 1 0 0\n0 10 1 0 0 1 0 0\n0 5\n",
     MAP_ONE | {"op-macc-one", "access-4k-ok", "access-sets-d", "access-write-not-a",
                "header-dec-after-hex", "op-swap_out_all-one", "swap_out_all-evicts",
                "swap_out_all-evicts-dirty"}, 0),
]

paths = {}
for name, text, want, want_status in CASES:
    paths[name] = write(name + ".req", text)
    status, got, doc, err = reached([paths[name]])
    if got != want or status != want_status:
        failures.append(f"{name}: status {status} (want {want_status})\n"
                        f"  missing: {sorted(want - got)}\n  extra: {sorted(got - want)}")
    if doc["reached"] != len(want) or doc["files"] != 1:
        failures.append(f"{name}: reached {doc['reached']} of {doc['total']}, files {doc['files']}")

# The malformed line is named with its file and line.
_, _, err = run(paths["malformed"])
if f"{paths['malformed']}: line 2: va is not a 64-bit hexadecimal number" not in err:
    failures.append(f"malformed: stderr does not name the file and line: {err!r}")

# Times count lines, files count files.
status, _, doc, _ = reached([paths["map_read"], paths["reclaim_dirty"], paths["forms"]])
by_name = {c["name"]: c for c in doc["corners"]}
if (by_name["op-map-one"]["files"], by_name["op-map-one"]["times"]) != (3, 3) or \
        (by_name["op-macc-one"]["files"], by_name["op-macc-one"]["times"]) != (2, 2):
    failures.append(f"times/files: {by_name['op-map-one']} {by_name['op-macc-one']}")

# A file without accesses lists every access corner under --missing, and
# nothing it reaches.
status, out, _ = run("--json", "--missing", paths["stop_hex"])
doc = json.loads(out)
missing = {c["name"] for c in doc["corners"]}
status_all, _, all_doc, _ = reached([paths["stop_hex"]])
access_names = {c["name"] for c in all_doc["corners"] if c["name"].startswith("access-")}
if not access_names <= missing or missing & {"unsupported-op_type", "map-page-size"}:
    failures.append(f"--missing: {sorted(access_names - missing)} not listed")
status, out, _ = run("--missing", paths["stop_hex"])
total = all_doc["total"]
if status != 0 or not out.endswith(f"{total - 5} of {total} corners never reached (1 file)\n") or \
        "access-invalid-lv0 " not in out:
    failures.append(f"--missing text: {out[-200:]!r}")
status, out, _ = run(paths["stop_hex"])
if status != 0 or not out.endswith(f"5 of {total} corners reached (1 file)\n"):
    failures.append(f"text table: {out[-200:]!r}")

# --minimize: map_read is reached by access_ends alone, and a copy of it
# adds nothing; access_ends, huge_round_trip and swap_in_342_hex each reach
# a corner the others miss, so the three of them are the smallest subset.
copy = write("copy_of_map_read.req", CASES[0][1])
group = [paths["map_read"], copy, paths["access_ends"], paths["huge_round_trip"],
         paths["swap_in_342_hex"]]
kept_dir = os.path.join(work, "kept")
status, out, err = run("--minimize", kept_dir, *group)
kept = sorted(os.listdir(kept_dir)) if os.path.isdir(kept_dir) else []
if status != 0 or kept != ["access_ends.req", "huge_round_trip.req", "swap_in_342_hex.req"] or \
        "minimize: kept 3 of 5 files in " not in out:
    failures.append(f"--minimize: status {status}, kept {kept}, said {out[-200:]!r} {err!r}")
_, whole, _, _ = reached(group)
_, subset, _, _ = reached([os.path.join(kept_dir, k) for k in kept])
if whole != subset:
    failures.append(f"--minimize: the subset reaches {sorted(whole ^ subset)} differently")
for k in kept:
    with open(os.path.join(kept_dir, k)) as a, open(paths[k[:-4]]) as b:
        if a.read() != b.read():
            failures.append(f"--minimize: {k} is not a copy")

# Never over an input: DIR holding the inputs themselves.
before = open(paths["map_read"]).read()
status, out, err = run("--minimize", work, paths["access_ends"], paths["map_read"])
if status != 2 or "not writing over an input file" not in err or \
        open(paths["map_read"]).read() != before:
    failures.append(f"--minimize over inputs: status {status}, {err!r}")

# Usage and unreadable input.
for args, want in [([], "ERROR: cover: missing REQUEST_FILE"),
                   (["--minimize"], "ERROR: cover: --minimize needs a value"),
                   (["--bogus", paths["map_read"]], "ERROR: cover: unknown option"),
                   ([os.path.join(work, "no_such.req")], "ERROR: cannot open request file"),
                   ([work], "ERROR: cannot open request file")]:
    status, out, err = run(*args)
    if status != 2 or not err.startswith(want):
        failures.append(f"cover {args}: status {status}, stderr {err!r}")
status, out, _ = run("--help")
if status != 0 or "swap_in-342-hex" not in out or "[3.2]" not in out:
    failures.append("--help does not list the corners with their sections")

# The man page gives every corner of the help, with the same section.
with open(man_page) as f:
    man = f.read()
listed = re.findall(r"^  (\S+) .* \[(\d\.\d)\]$", out, re.M)
if len(listed) != total:
    failures.append(f"--help lists {len(listed)} corners, not {total}")
for name, section in listed:
    esc = name.replace("-", "\\-")
    if not re.search(r"^\.B " + re.escape(esc) + r"\n[^\n]*\(\w+ " + re.escape(section) + r"\)",
                     man, re.M):
        failures.append(f"the man page does not describe {name} ({section})")

for f in failures:
    print("FAIL:", f)
print(f"{len(CASES)} hand-derived files; {len(failures)} failures")
sys.exit(1 if failures else 0)
