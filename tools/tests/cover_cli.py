#!/usr/bin/env python3
"""cover: small request files, each reaching a handful of corners worked out
by hand from the rules, checked against `cover --json`; the corners of the
rules' conditions, each reached by one small file and absent from one that
just misses it; --missing; and --minimize on a set with redundant files.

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
      "access-later-page-fails", "access-sets-d", "access-write-not-a", "access-huge-write-not-a",
      "access-fails-keeps-first-bit"}, 0),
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

# The conditions the rules test, each way alone.  Every file is checked for
# exactly the condition corners it reaches: the one it aims at, and none of
# the others, so that a file one condition away (the "just misses" beside it)
# shows the corner absent.  Flag bytes: v 1, r 2, w 4, x 8, u 10, a 40, d 80.
HUGE = "0 0 200000 0 400000 1 0 0 0\n"        # block 0: frame 400, byte 03
HUGE_RW = "0 0 200000 0 400000 1 1 0 0\n"     # byte 07
PAGE_RW = "0 0 1000 0 3000 1 1 0 0\n"         # page 0: frame 3, byte 07
SPLIT = HUGE + "0 6 1000 0\n"                 # 512 pages, frames 400.., byte 03
SPLIT_RW = HUGE_RW + "0 6 1000 0\n"           # byte 07
PROMOTE = "0 8 200000 0 0\n"
READ0, WRITE0 = "0 10 1 0 1 0 0 0\n", "0 10 1 0 0 1 0 0\n"
LIMIT = 0x100000000000                        # 2^44 frames
CONDITION_CASES = [
    # map: no check of what lv1 held; a swapped-out huge page is no leaf.
    ("huge_over_huge", HUGE + "0 0 200000 0 600000 1 0 0 0\n", {"map-huge-over-huge"}),
    ("huge_over_swapped", HUGE + "0 4 200000 0\n0 0 200000 0 600000 1 0 0 0\n", set()),
    # unmap tests the whole entry: frame 0 with flags set is not empty.
    ("unmap_frame_0", "0 2 1000 0 1 0 0 0\n0 3 1000 0\n", {"unmap-frame-0"}),
    ("unmap_framed", "0 0 1000 0 3000 1 0 0 0\n0 3 1000 0\n", set()),
    ("unmap_huge_swapped", HUGE + "0 4 200000 0\n0 3 200000 0\n", {"unmap-huge-swapped-out"}),
    ("unmap_huge_valid", HUGE + "0 3 200000 0\n", set()),
    # update_attribute of an entry with a alone, d alone, both.
    ("update_4k_a", PAGE_RW + READ0 + "0 2 1000 0 1 0 0 0\n", {"update_attribute-4k-a-set"}),
    ("update_4k_d", PAGE_RW + WRITE0 + "0 2 1000 0 1 0 0 0\n", {"update_attribute-4k-d-set"}),
    ("update_4k_a_d", PAGE_RW + READ0 + WRITE0 + "0 2 1000 0 1 0 0 0\n", set()),
    ("update_huge_a", HUGE_RW + READ0 + "0 2 200000 0 1 0 0 0\n", {"update_attribute-huge-a-set"}),
    ("update_huge_d", HUGE_RW + WRITE0 + "0 2 200000 0 1 0 0 0\n",
     {"update_attribute-huge-d-set", "access-huge-write-not-a"}),
    ("update_huge_swapped", HUGE + "0 4 200000 0\n0 2 200000 0 1 0 0 0\n",
     {"update_attribute-swapped-out-huge"}),
    ("update_huge_valid", HUGE + "0 2 200000 0 1 0 0 0\n", set()),
    # swap_in 4 KiB tests lv1's v, not its kind; a swapped-out huge page: 337.
    ("swap_in_under_huge", HUGE + "0 1 1000 0\n", {"swap_in-4k-under-huge"}),
    ("swap_in_under_swapped", HUGE + "0 4 200000 0\n0 1 1000 0\n", set()),
    # The reclaim pass: a decides, d does not; at each page size.
    ("reclaim_4k_clean", PAGE_RW + "0 5\n", {"swap_out_all-evicts-4k-clean"}),
    ("reclaim_4k_dirty", PAGE_RW + WRITE0 + "0 5\n", set()),
    ("reclaim_4k_read", PAGE_RW + READ0 + "0 5\n", {"swap_out_all-keeps-4k-accessed"}),
    ("reclaim_4k_read_write", PAGE_RW + READ0 + WRITE0 + "0 5\n",
     {"swap_out_all-keeps-4k-accessed-dirty"}),
    ("reclaim_huge_clean", HUGE_RW + "0 5\n", {"swap_out_all-evicts-huge-clean"}),
    ("reclaim_huge_dirty", HUGE_RW + WRITE0 + "0 5\n",
     {"swap_out_all-evicts-huge-dirty", "access-huge-write-not-a"}),
    ("reclaim_huge_read", HUGE_RW + READ0 + "0 5\n", {"swap_out_all-keeps-huge-accessed"}),
    ("reclaim_huge_read_write", HUGE_RW + READ0 + WRITE0 + "0 5\n",
     {"swap_out_all-keeps-huge-accessed-dirty"}),
    # Blocks it does not look into: lv1 zeroed by a huge unmap, or a huge
    # page mapped over the table; the page read before is no candidate.
    ("reclaim_invalid_block", "0 0 1000 0 3000 1 0 0 0\n0 3 200000 0\n0 5\n",
     {"swap_out_all-skips-invalid-block"}),
    ("reclaim_under_huge", "0 0 1000 0 3000 1 0 0 0\n" + HUGE + "0 5\n",
     {"swap_out_all-skips-block-under-huge", "swap_out_all-evicts-huge-clean"}),
    ("reclaim_under_huge_read", "0 0 1000 0 3000 1 0 0 0\n" + READ0 + HUGE + "0 5\n",
     {"swap_out_all-evicts-huge-clean"}),
    # Frames at the limits: the last frame 2^44 - 1 exactly, one below it,
    # and one past it (the split wraps, the promotion is refused).
    ("split_limit", f"0 0 200000 0 {(LIMIT - 512) << 12:x} 1 0 0 0\n0 6 1000 0\n",
     {"split-frame-limit"}),
    ("split_below_limit", f"0 0 200000 0 {(LIMIT - 513) << 12:x} 1 0 0 0\n0 6 1000 0\n", set()),
    ("promote_limit", f"0 0 200000 0 {(LIMIT - 512) << 12:x} 1 0 0 0\n0 6 1000 0\n" + PROMOTE,
     {"split-frame-limit", "promote-frame-limit"}),
    ("promote_past_limit", f"0 0 200000 0 {(LIMIT - 511) << 12:x} 1 0 0 0\n0 6 1000 0\n" + PROMOTE,
     set()),
    # split_all splits valid leaves only.
    ("split_all_swapped", HUGE + "0 4 200000 0\n0 7 1000\n", {"split_all-skips-swapped-out"}),
    ("split_all_valid", HUGE + "0 7 1000\n", set()),
    # Page 1 remapped: a frame ahead with a gap, or back to page 0's.
    ("promote_gap", SPLIT + "0 3 1000 1000\n0 0 1000 1000 403000 1 0 0 0\n" + PROMOTE,
     {"promote-446-gap"}),
    ("promote_back", SPLIT + "0 3 1000 1000\n0 0 1000 1000 400000 1 0 0 0\n" + PROMOTE,
     {"promote-446-descending"}),
    # One flag other than w differs, the first page or page 1 lacking it.
    ("promote_later_no_r", SPLIT + "0 2 1000 1000 0 1 0 0\n" + PROMOTE,
     {"promote-457-later-page-without-r"}),
    ("promote_first_no_r", SPLIT + "0 2 1000 0 0 1 0 0\n" + PROMOTE,
     {"promote-457-first-page-without-r"}),
    ("promote_later_x", SPLIT + "0 2 1000 1000 1 0 1 0\n" + PROMOTE,
     {"promote-457-first-page-without-x"}),
    ("promote_first_x", SPLIT + "0 2 1000 0 1 0 1 0\n" + PROMOTE,
     {"promote-457-later-page-without-x"}),
    ("promote_later_u", SPLIT + "0 2 1000 1000 1 0 0 1\n" + PROMOTE,
     {"promote-457-first-page-without-u"}),
    ("promote_first_u", SPLIT + "0 2 1000 0 1 0 0 1\n" + PROMOTE,
     {"promote-457-later-page-without-u"}),
    ("promote_later_read", SPLIT + "0 10 1 1000 1 0 0 0\n" + PROMOTE,
     {"promote-457-first-page-without-a"}),
    ("promote_first_read", SPLIT + READ0 + PROMOTE, {"promote-457-later-page-without-a"}),
    ("promote_later_written", SPLIT_RW + "0 10 1 1000 0 1 0 0\n" + PROMOTE,
     {"promote-457-first-page-without-d"}),
    ("promote_first_written", SPLIT_RW + WRITE0 + PROMOTE, {"promote-457-later-page-without-d"}),
    ("promote_two_flags", SPLIT + "0 2 1000 1000 0 0 1 0\n" + PROMOTE, set()),
    # w alone: taken off by a later page, or by the first.
    ("promote_later_no_w", SPLIT_RW + "0 2 1000 1000 1 0 0 0\n" + PROMOTE,
     {"promote-later-page-without-w"}),
    ("promote_first_no_w", SPLIT_RW + "0 2 1000 0 1 0 0 0\n" + PROMOTE, set()),
    # promote_all looks at table pointers only; promote alone would scan.
    ("promote_all_huge", SPLIT + "0 0 200000 0 800000 1 0 0 0\n0 9 200000 0\n",
     {"promote_all-skips-huge"}),
    ("promote_all_table", SPLIT + "0 9 200000 0\n", set()),
    # Accesses: is_write decides between d and a; the first page keeps its
    # bit when a later page refuses.
    ("read_write", PAGE_RW + "0 10 1 0 1 1 0 0\n", {"access-read-write-not-a"}),
    ("write_4k", PAGE_RW + WRITE0, set()),
    ("exec", "0 0 1000 0 3000 1 0 1 0\n0 10 1 0 0 0 1 0\n", {"access-exec-sets-a"}),
    ("exec_write", "0 0 1000 0 3000 1 1 1 0\n0 10 1 0 0 1 1 0\n", set()),
    ("write_huge", HUGE_RW + WRITE0, {"access-huge-write-not-a"}),
    ("later_page_fails", "0 0 1000 0 3000 1 0 0 0\n0 10 1000 0 1 0 0 0\n",
     {"access-fails-keeps-first-bit"}),
    ("later_page_fails_read_before", "0 0 1000 0 3000 1 0 0 0\n" + READ0 + "0 10 1000 0 1 0 0 0\n",
     set()),
]
CONDITIONS = set().union(*(want for _, _, want in CONDITION_CASES))
for name, text, want in CONDITION_CASES:
    status, got, doc, err = reached([write("cond_" + name + ".req", text)])
    if status != 0 or got & CONDITIONS != want:
        failures.append(f"{name}: status {status}\n  missing: {sorted(want - got)}\n"
                        f"  extra: {sorted((got & CONDITIONS) - want)}")
# Each condition corner is reached by a file above and absent from another.
absent = {c for c in CONDITIONS if all(c in want for _, _, want in CONDITION_CASES)}
if absent:
    failures.append(f"no file misses {sorted(absent)}")
# --json gives each corner's section and condition in words.
_, _, doc, _ = reached([paths["reclaim_dirty"]])
dirty = next(c for c in doc["corners"] if c["name"] == "swap_out_all-evicts-dirty")
if dirty.get("section") != "3.2" or "a clear, d set" not in dirty.get("condition", ""):
    failures.append(f"--json: no section or condition: {dirty}")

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
        not re.search(r"^access-invalid-lv0 .* \[4\.1\]$", out, re.M):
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
