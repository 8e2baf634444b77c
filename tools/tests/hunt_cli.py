#!/usr/bin/env python3
"""hunt against perturbed candidates: each fault found, reduced to its few
lines and named by its signature; two faults as two groups (two state
faults by their two triggers, each with ptsim's explanation); many files of
one fault as one group with its count; ptsim itself finds nothing; a second
run with the same DIR runs the saved files again first and reports a mended
candidate's groups fixed; --time holds against a candidate that hangs;
Ctrl-C keeps what was found; a planted symbolic link is never followed.

    hunt_cli.py PTSIM INSPECT TESTS_DIR WORK_DIR
"""
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time

ptsim, inspect, tests, work = sys.argv[1:5]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work)
os.chdir(work)
ours = os.path.join(tests, "hunt")
compare_candidates = os.path.join(tests, "compare", "candidates")
failures = []
env = {**os.environ, "LC_ALL": "C", "PTSIM": ptsim}
env.pop("MENDED", None)


def fail(msg):
    failures.append(msg)
    print("FAIL: " + msg)


def hunt(candidate, *args, extra_env=None, timeout=60, seed="1"):
    """Runs hunt with --json; its status, the parsed summary and stderr.
    The seeds start at 1 (the counts below are derived for seeds 1, 2, ...)
    unless seed is None: then hunt draws the first one."""
    seeds = ["--seed", seed] if seed is not None else []
    p = subprocess.run([inspect, "hunt", "--jobs", "4", "--json", *seeds, *args, candidate],
                       capture_output=True, timeout=timeout, env={**env, **(extra_env or {})})
    out, err = p.stdout.decode(), p.stderr.decode()
    try:
        doc = json.loads(out)
    except ValueError:
        fail(f"hunt {os.path.basename(candidate)} {' '.join(args)}: not JSON: {out[:300]} {err[:300]}")
        doc = {"groups": [], "files": 0}
    return p.returncode, doc, err


def groups_by_signature(doc):
    return {g["signature"]: g for g in doc["groups"]}


def requests(path):
    with open(path) as f:
        return [l for l in f.read().splitlines() if l and not l.startswith("#")]


def op_type(line):
    return int(line.split()[1])


# ptsim itself: nothing found, status 0, nothing kept.
status, doc, err = hunt(os.path.join(compare_candidates, "ptsim.sh"), "--files", "24",
                        "--lines", "120", "--dir", "same")
if status != 0 or doc["groups"] or doc["files"] != 24 or doc["failing"] != 0:
    fail(f"ptsim itself: status {status}, {doc}")

# --cover: the corners the generated files reach are those cover finds
# in the same files, written by gen.
status, doc, err = hunt(os.path.join(compare_candidates, "ptsim.sh"), "--files", "3",
                        "--cover", "--dir", "covered")
for seed in (1, 2, 3):
    subprocess.run([inspect, "gen", "--seed", str(seed), "--lines", "300", "--output",
                    f"cover{seed}.req"], check=True, timeout=60)
whole = json.loads(subprocess.run([inspect, "cover", "--json", "cover1.req", "cover2.req",
                                   "cover3.req"], capture_output=True, timeout=60).stdout)
missing = [c["name"] for c in whole["corners"] if c["files"] == 0]
if status != 0 or doc.get("corners") != {"reached": whole["reached"], "total": whole["total"],
                                         "missing": missing}:
    fail(f"--cover: status {status}, {doc.get('corners')} against cover's "
         f"{whole['reached']} of {whole['total']}, missing {missing}")

# Two unrelated faults in two outputs, on most files both: two groups,
# each reduced to the two lines it needs (derived by hand from the rules):
# a refusal number written after another process's message left the trace
# hexadecimal needs a request with pid -1 and a table that gets that far
# (a map), and an access refused for want of r needs a page mapped without
# it.
two = os.path.join(ours, "two_faults.sh")
status, doc, err = hunt(two, "--files", "40", "--lines", "200", "--dir", "two")
sigs = groups_by_signature(doc)
want = {"trace: handle_swap_in refusal number": (0, 1),
        "result: access line after op_type 10": (0, 10)}
if status != 1 or set(sigs) != set(want):
    fail(f"two faults: status {status}, groups {sorted(sigs)}")
for sig, ops in want.items():
    g = sigs.get(sig)
    if g is None:
        continue
    lines = requests(g["path"] + "/reduced.req")
    if not g["complete"] or g["reduced_lines"] != 2 or tuple(g["op_types"]) != ops \
            or sorted({op_type(l) for l in lines}) != list(ops):
        fail(f"two faults: {sig}: {g}, reduced {lines}")
    if sig.startswith("trace") and not any(l.split()[0] == "-1" for l in lines):
        fail(f"two faults: the refusal's reduced file has no pid -1 request: {lines}")
    with open(g["path"] + "/regenerate") as f:
        regen = f.read()
    if regen != f"ptsim-inspect gen --profile edges --seed {g['seed']} --lines 200\n":
        fail(f"two faults: {sig}: regenerate is {regen!r}")
    with open(g["path"] + "/report") as f:
        report = f.read()
    if not report.startswith("reduced.req: differ in "):
        fail(f"two faults: {sig}: report {report[:200]!r}")
    if f"seed {g['seed']}" not in err:
        fail(f"two faults: no progress line names seed {g['seed']}")
if sum(g["files"] for g in doc["groups"]) <= doc["failing"]:
    fail(f"two faults: files showing both are not counted in both groups: {doc}")

# Message-only faults leave the tables alike: no trigger, today's signatures.
for g in doc["groups"]:
    if g["trigger"] is not None or g["signature"] != g["first_signature"]:
        fail(f"two faults: a message fault named a trigger: {g}")


def hex_field(text):
    return int(text, 16)


def leaf(line, huge):
    """The entry a map request line asks for, by the rules: frame pa >> 12
    (44 bits), flag byte v + r w x u."""
    f = line.split()
    pa = hex_field(f[4]) >> 12 & ((1 << 44) - 1)
    r, w, x, u = (int(b) for b in f[5:9])
    return pa << 10 | 1 | r << 1 | w << 2 | x << 3 | u << 4


def pids(line):
    pid = int(line.split()[0])
    return [0, 1, 2] if pid == -1 else [pid]


def check_marked_entries(name, g, page, entries):
    """A group's entries.txt names entries, (pid, level, index, candidate's
    value) each, at its trigger's line, and its page marks each of them at
    the trigger with that value, whether or not the trace shows it."""
    t = g["trigger"]
    with open(g["path"] + "/entries.txt") as f:
        named = f.read().splitlines()
    want_lines = {f"{t['line']} {p} {lv} {i} {c}" for p, lv, i, c in entries}
    if len(named) != len(want_lines) or set(named) != want_lines:
        fail(f"{name}: entries.txt {named}, not {sorted(want_lines)}")
    data = json.loads(re.search(r'<script type="application/json" id="ptsim-data">\n(.*?)\n</script>',
                                page, re.S).group(1))
    at = [k for k, st in enumerate(data["steps"]) if st[0] == t["line"]]
    marks = {(m[0], int(data["values"][m[1]][4], 16))
             for m in (data["candidate"]["entries"][at[0]] or [])} if at else set()
    per_process, offset = len(data["slots"]), {0: 0, 1: 1, 2: 5}
    if marks != {(p * per_process + offset[lv] + i, int(c, 16)) for p, lv, i, c in entries}:
        fail(f"{name}: page.html marks {sorted(marks)} at line {t['line']}, not {sorted(entries)}")


# State faults: each one group, whichever output showed it first, keyed by
# the request after which the tables first differ, with that request's line
# and the entries it left different, derived by hand from the rules.
#   map_drops_w: a 4 KiB map in a block mapped huge before loses w: the
#     trigger is the 4 KiB map, the line after the huge map.
#   huge_drops_u: a huge map loses u: the trigger is that map.
for name, level, lost in (("map_drops_w", 2, 0x04), ("huge_drops_u", 1, 0x10)):
    status, doc, err = hunt(os.path.join(ours, name + ".sh"), "--files", "24", "--lines", "150",
                            "--dir", name)
    if status != 1 or len(doc["groups"]) != 1:
        fail(f"{name}: status {status}, groups {[g['signature'] for g in doc['groups']]}")
        continue
    g = doc["groups"][0]
    t = g["trigger"]
    with open(g["path"] + "/reduced.req") as f:
        reduced = f.read().splitlines()
    if t is None or not 1 <= t["line"] <= len(reduced) or reduced[t["line"] - 1] != t["text"] \
            or t["op_type"] != 0 or op_type(t["text"]) != 0:
        fail(f"{name}: trigger {t} in {reduced}")
        continue
    size = hex_field(t["text"].split()[2])
    if size != (0x1000 if level == 2 else 0x200000):
        fail(f"{name}: the trigger is not the faulty map: {t['text']}")
    if level == 2:
        before = [l for l in reduced[:t["line"] - 1] if l and not l.startswith("#")]
        block = hex_field(t["text"].split()[3]) >> 21 & 3
        if not any(op_type(l) == 0 and hex_field(l.split()[2]) == 0x200000
                   and hex_field(l.split()[3]) >> 21 & 3 == block for l in before):
            fail(f"{name}: no huge map of block {block} before the trigger: {reduced}")
    value = leaf(t["text"], level == 1)
    va = hex_field(t["text"].split()[3])
    index = (va >> 12 & 0x7ff) if level == 2 else (va >> 21 & 3)
    derived = {(p, level, index, hex(value), hex(value & ~lost)) for p in pids(t["text"])}
    got = {(e["pid"], e["level"], e["index"], e["ptsim"], e["candidate"]) for e in t["entries"]}
    if not got or not got <= derived:
        fail(f"{name}: entries {got}, derived {derived}")
    letter = "w" if lost == 4 else "u"
    kind_changes = level == 2 and value & 0x0e == 0x04  # w was its only permission
    key = "after op_type 0: " + ("lv2 4 KiB->other" if kind_changes else f"lv{level} differs in {letter}")
    if g["signature"] != key or not g["path"].endswith("-" + key.replace(":", "").replace(" ", "-")
                                                        .replace(">", "").replace("--", "-")[:48].rstrip("-")):
        fail(f"{name}: key {g['signature']!r} (want {key!r}), path {g['path']}")
    absorbed = {a["signature"]: a["files"] for a in g["absorbed"]}
    if len(absorbed) < 2 or g["first_signature"] not in absorbed or g["files"] != doc["failing"]:
        fail(f"{name}: absorbed {absorbed}, files {g['files']} of {doc['failing']} failing")
    with open(g["path"] + "/report") as f:
        report = f.read()
    shown = f"process {min(pids(t['text']))} lv{level}[{index}]: ptsim {hex(value)}"
    # Right after the trigger, ptsim's explanation of it, as explain gives
    # it: its first line names the line, the op_type and whose tables.
    pid = int(t["text"].split()[0])
    whose = "every process" if pid == -1 else f"process {pid}"
    head = (f"where the tables first differ: after line {t['line']} of reduced.req: {t['text']}\n"
            f"  what ptsim did there (explain reduced.req {t['line']}):\n"
            f"    line {t['line']}: op_type 0 (map) for {whose}")
    if not report.startswith(head) or shown not in report \
            or "\nreduced.req: differ in " not in report:
        fail(f"{name}: report {report[:600]!r}")
    # The file reduced with the trigger as its test keeps the faulty
    # request last (and, for the 4 KiB map, the huge map it needs), and
    # shows the fault alone too: the result's summary lines hold the entry.
    trig = requests(g["path"] + "/reduced-trigger.req")
    if not trig or trig[-1].split() != t["text"].split() or len(trig) < (2 if level == 2 else 1) \
            or not re.search(r"\n  reduced-trigger\.req: \d+ request lines? that keeps? this "
                             r"trigger's op_type and entries after the probes \(\d+ runs, "
                             r"[\d.]+ s\); alone it differs too\n", report):
        fail(f"{name}: reduced-trigger.req {trig}, report {report[:1200]!r}")
    with open(g["path"] + "/group") as f:
        group = f.read()
    for sig, n in absorbed.items():
        if f"absorbed: {n} {sig}\n" not in group:
            fail(f"{name}: group file lacks {sig} ({n}): {group!r}")
    with open(g["path"] + "/kept/candidate.trace") as f:
        if " --- op_type: 0" not in f.read():
            fail(f"{name}: kept/candidate.trace is not the run of reduced.req")
    with open(g["path"] + "/page.html") as f:
        page = f.read()
    if f'"#line={t["line"]}"' not in page or 'class="with-candidate"' not in page:
        fail(f"{name}: page.html does not open at line {t['line']} with the candidate's side")
    check_marked_entries(name, g, page, [(p, lv, i, c) for p, lv, i, _, c in got])

# Two independent state faults, each in one operation's result alone (a
# huge map loses u, an update of a 4 KiB page loses x): two groups, one
# keyed after the map, one after the update, each trigger the faulty
# request and each entry differing in the lost bit alone.
status, doc, err = hunt(os.path.join(ours, "two_states.sh"), "--files", "40", "--lines", "150",
                        "--time", "30", "--dir", "two_states", timeout=90)
faults = {0: (1, 0x200000, 9, 0x10), 2: (2, 0x1000, 7, 0x08)}  # op_type: level, size, field, bit
got_ops = sorted(g["trigger"]["op_type"] for g in doc["groups"] if g["trigger"])
if status != 1 or len(doc["groups"]) != 2 or got_ops != sorted(faults) \
        or len({g["signature"] for g in doc["groups"]}) != 2:
    fail(f"two state faults: status {status}, groups {[g['signature'] for g in doc['groups']]}")
for g in doc["groups"]:
    t = g["trigger"]
    if t is None or t["op_type"] not in faults:
        continue
    level, size, field, bit = faults[t["op_type"]]
    f = t["text"].split()
    if not g["signature"].startswith(f"after op_type {t['op_type']}: lv{level} ") \
            or op_type(t["text"]) != t["op_type"] or hex_field(f[2]) != size \
            or f[field - 1] != "1" or not t["entries"] \
            or any(e["level"] != level or int(e["ptsim"], 16) ^ int(e["candidate"], 16) != bit
                   for e in t["entries"]):
        fail(f"two state faults: group {g['signature']}: trigger {t}")
    # An update traces flag bytes only: its entry is marked through the probes.
    with open(g["path"] + "/page.html") as f:
        check_marked_entries(f"two state faults: group {g['signature']}", g, f.read(),
                             [(e["pid"], e["level"], e["index"], e["candidate"]) for e in t["entries"]])

# The stopping messages' base: one edges seed in three stops the run, every
# other one of those with the diagnostics left hexadecimal (seeds 2, 8, 14,
# 20, 26 of 1-30): one group, counted five times, reduced to the size error
# and the stopping line.
status, doc, err = hunt(os.path.join(ours, "stop_base.sh"), "--files", "30", "--lines", "150",
                        "--dir", "stop")
g = groups_by_signature(doc).get("diagnostics: req_handler ret message")
if status != 1 or len(doc["groups"]) != 1 or g is None or g["files"] != 5 or g["seed"] != 2:
    fail(f"stop base: status {status}, {doc}")
elif g["reduced_lines"] != 2 or not (op_type(requests(g["path"] + "/reduced.req")[-1]) > 10):
    fail(f"stop base: reduced to {requests(g['path'] + '/reduced.req')}")

# A status that ignores the stop: "status: 255 vs 0" from the stopping seeds.
status, doc, err = hunt(os.path.join(compare_candidates, "status_zero.sh"), "--files", "9",
                        "--lines", "100", "--dir", "status")
if status != 1 or [g["signature"] for g in doc["groups"]] != ["status: 255 vs 0"] \
        or doc["groups"][0]["files"] != 3:
    fail(f"status zero: status {status}, {doc}")

# A crash on every file: one group, reduced to nothing at all.
status, doc, err = hunt(os.path.join(compare_candidates, "crash.sh"), "--files", "8",
                        "--lines", "50", "--dir", "crash")
if status != 1 or [(g["signature"], g["files"], g["reduced_lines"]) for g in doc["groups"]] \
        != [("killed by SIGSEGV", 8, 0)]:
    fail(f"crash: status {status}, {doc}")

# The same DIR again, the candidate mended: the saved files run first, both
# groups fixed, status 0.  A symbolic link planted in a group's directory
# is not followed: the group's directory is replaced whole.
user_file = os.path.join(work, "user-file")
with open(user_file, "w") as f:
    f.write("the user's own\n")
first = sorted(os.listdir("two"))
os.remove(os.path.join("two", first[0], "report"))
os.symlink(user_file, os.path.join("two", first[0], "report"))
status, doc, err = hunt(two, "--files", "8", "--lines", "200", "--dir", "two",
                        extra_env={"MENDED": "1"})
states = sorted((g["signature"], g["state"]) for g in doc["groups"])
if status != 0 or states != sorted((s, "fixed") for s in want):
    fail(f"mended: status {status}, {states}")
if not err.startswith("hunt: running the 2 saved reduced files"):
    fail(f"mended: the saved files were not run first: {err[:200]!r}")
with open(user_file) as f:
    if f.read() != "the user's own\n":
        fail("mended: the planted link was followed")
if os.path.islink(os.path.join("two", first[0], "report")):
    fail("mended: the planted link is still there")

# --time holds against a candidate that hangs on every file: it ends near
# the budget with the timeout it found (partly reduced, at most).
start = time.monotonic()
status, doc, err = hunt(os.path.join(compare_candidates, "hang.sh"), "--time", "4", "--timeout",
                        "1", "--lines", "40", "--dir", "hang", extra_env={"HANG_PIDS": "/dev/null"},
                        timeout=30)
took = time.monotonic() - start
if status != 1 or took > 8 or [g["signature"] for g in doc["groups"]] != ["timeout"] \
        or doc["stopped_by"] != "time" or not os.path.exists(doc["groups"][0]["path"] + "/reduced.req"):
    fail(f"hang: status {status} after {took:.1f} s, {doc}")

# Ctrl-C: everything found so far is kept and summed up, and nothing is
# left in TMPDIR.
tmp = os.path.join(work, "tmp")
os.makedirs(tmp)
p = subprocess.Popen([inspect, "hunt", "--jobs", "2", "--lines", "100", "--time", "60",
                      "--dir", "int", two], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                     env={**env, "SLOW": "0.05", "TMPDIR": tmp})
deadline = time.monotonic() + 30
while time.monotonic() < deadline and not any(
        os.path.exists(os.path.join("int", d, "report"))
        for d in (os.listdir("int") if os.path.isdir("int") else [])):
    time.sleep(0.1)
time.sleep(0.3)
p.send_signal(signal.SIGINT)
try:
    out, err = p.communicate(timeout=15)
except subprocess.TimeoutExpired:
    p.kill()
    out, err = p.communicate()
    fail("Ctrl-C: hunt went on")
out = out.decode()
kept = [d for d in os.listdir("int") if not d.startswith(".")]
if p.returncode != 1 or "stopped by interrupt" not in out or not kept:
    fail(f"Ctrl-C: status {p.returncode}, kept {kept}, output {out[-300:]!r}")
for d in kept:
    for name in ("reduced.req", "regenerate", "report", "group"):
        if not os.path.exists(os.path.join("int", d, name)):
            fail(f"Ctrl-C: {d}/{name} missing")
if os.listdir(tmp):
    fail(f"Ctrl-C: left in TMPDIR: {os.listdir(tmp)}")

# Without --seed the seeds start at random, said in the progress, the
# summary and the JSON; that seed given as --seed makes the same files, so
# the same groups from the same seeds, reduced alike.
runs = []
for n in (1, 2):
    status, doc, err = hunt(two, "--files", "12", "--lines", "120", "--dir", f"random{n}", seed=None)
    runs.append(doc)
    first = doc.get("first_seed")
    if status != 1 or doc.get("random_seed") is not True or not isinstance(first, int) \
            or f"hunt: generating from seed {first} (random; --seed repeats this hunt)" not in err:
        fail(f"random seed, run {n}: status {status}, {doc}, {err[:300]!r}")
if runs[0].get("first_seed") == runs[1].get("first_seed"):
    fail(f"random seed: both runs started from seed {runs[0].get('first_seed')}")
first = runs[0].get("first_seed", 0)
status, again, err = hunt(two, "--files", "12", "--lines", "120", "--dir", "random_again",
                          seed=str(first))
def groups_seen(doc):
    return [(g["signature"], g["seed"], g["files"], g["op_types"], g["reduced_lines"])
            for g in doc["groups"]]
if again.get("random_seed") is not False or again.get("first_seed") != first \
        or groups_seen(again) != groups_seen(runs[0]) or again["failing"] != runs[0]["failing"]:
    fail(f"--seed {first}: {again} against the random run's {runs[0]}")
for doc in runs:
    group_seeds = [g["seed"] for g in doc["groups"]]
    if any(not doc["first_seed"] <= s < doc["first_seed"] + 12 for s in group_seeds):
        fail(f"random seed: group seeds {group_seeds} not from {doc['first_seed']} on")

# Bad usage: status 2, one line and the usage, nothing run.
for args in (["--profile", "nope", two], ["--time", "0", two], [], [two, "extra"],
             ["--dir", "user-file", two]):
    p = subprocess.run([inspect, "hunt", *args], capture_output=True, timeout=20, env=env)
    if p.returncode != 2 or not p.stderr.decode().startswith("ERROR: hunt"):
        fail(f"hunt {args}: status {p.returncode}, {p.stderr.decode()[:200]!r}")

sys.exit(1 if failures else 0)
