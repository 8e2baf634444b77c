#!/usr/bin/env python3
"""grade over a small class, and compare --results-json.

The class: a correct program (the stand-in, ptsim's library under another
name), one whose trace has one fault, one whose result file has one, one
that crashes, one that hangs, one whose build fails (its log's long lines
past the feedback's 64 KiB), one built from source by --build.  Three
request files weighed by a points file, one of them hidden.  The scores
are derived by hand from the design's stated outputs:

  a.req  "0 0 1000 0 3000 1 1 0 0": maps frame 3 read/write, whose lv2
         entry the trace shows as "lv2 c07"; 2 points, visible.
  b.req  "-1 5": swap_out_all, whose result block starts with the count
         line "9"; 3 points, hidden.
  c.req  "0 0 1000 1000 5000 1 0 0 0": maps frame 5 read-only ("lv2 5003",
         no c07); named by no line: 1 point, visible.

  good, built   6 of 6
  trace fault   ("lv2 c07" -> "lv2 c47"): a.req differs: 4 of 6
  result fault  (count line 9 -> 8 after a swap_out_all): b.req: 3 of 6
  crash, hang   0 of 6, every file failed; broken build: 0 of 6, not run

Then: results.json against Gradescope's field list, feedback within
64 KiB and no hidden file's detail in it, the run records, a second run
that skips everything, and Ctrl-C in the middle of a class.  Every run has
a timeout; the hanging candidate's sleeps are found by their argument and
killed by id.
  grade_cli.py INSPECT STAND_IN WORK_DIR
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time

tool, stand_in, work = sys.argv[1], sys.argv[2], sys.argv[3]
shutil.rmtree(work, ignore_errors=True)
os.makedirs(work + "/tmp")
os.chdir(work)
env = dict(os.environ, TMPDIR=work + "/tmp", LC_ALL="C")
problems = []


def check(ok, what):
    if not ok:
        problems.append(what)
    return ok


def write(path, text, mode=0o644):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, mode)


write("a.req", "0 0 1000 0 3000 1 1 0 0\n")
write("b.req", "-1 5\n")
write("c.req", "0 0 1000 1000 5000 1 0 0 0\n")
write("points", "# points visibility file\n2 visible a.req\n3 hidden ./b.req\n")
files = ["a.req", "b.req", "c.req"]

P = stand_in
# The hanging candidate's sleep, told apart from any other run's of this
# test (kill_sleeps ends this run's alone).
HANG = "3172.%06d" % (os.getpid() % 1000000)
script = lambda body: "#!/bin/sh\nP=%s\n%s\n" % (P, body)
subs = {
    "good": script('exec "$P" "$@"'),
    "trace_fault": script('"$P" "$@" > trace; s=$?; sed "s/^lv2 c07$/lv2 c47/" trace; exit $s'),
    "result_fault": script('"$P" "$@"; s=$?; if grep -q "^-1 5" "$1"; then sed -i "1s/^9$/8/" "$2"; fi; exit $s'),
    "crash": script("kill -SEGV $$"),
    "hang": script("exec sleep %s" % HANG),
}
for name, body in subs.items():
    write("class/%s/run" % name, body, 0o755)
# Built from source: the build writes run from run.src.
write("class/built/run.src", 'exec "$P" "$@"\n')
# A build that fails with long lines (40 of them are 80 KiB).
write("class/broken/broken.src", "this does not compile\n")
build = (
    'if [ -f run.src ]; then { printf "#!/bin/sh\\nP=%s\\n"; cat run.src; } > run && chmod +x run; fi; '
    'if [ -f broken.src ]; then for i in $(seq 60); do printf "broken.src:$i: error: %%02000d\\n" 0; done; exit 1; fi'
    % P
)
grade = [tool, "grade", "--timeout", "1", "--jobs", "8", "--build", build, "--points", "points", "--out", "out", "class"] + files


def kill_sleeps():
    for pid in os.listdir("/proc"):
        if pid.isdigit():
            try:
                if open("/proc/%s/cmdline" % pid, "rb").read() == b"sleep\x00" + HANG.encode() + b"\x00":
                    os.kill(int(pid), signal.SIGKILL)
            except OSError:
                pass


VIS = {"visible", "hidden", "after_due_date", "after_published"}
# Gradescope's results.json: its top-level and per-test fields.
TOP = {"score", "execution_time", "output", "output_format", "test_output_format",
       "test_name_format", "visibility", "stdout_visibility", "extra_data", "tests", "leaderboard"}
TEST = {"score", "max_score", "status", "name", "name_format", "number", "output",
        "output_format", "tags", "visibility", "extra_data"}


def schema(path, want_scores):
    """results.json against Gradescope's fields; the tests' scores as wanted."""
    r = json.load(open(path))
    num = lambda v: isinstance(v, (int, float)) and not isinstance(v, bool)
    ok = set(r) <= TOP and num(r.get("score")) and num(r.get("execution_time")) and \
        isinstance(r.get("output"), str) and r.get("visibility") in VIS and isinstance(r.get("tests"), list)
    for t in r.get("tests", []):
        ok = ok and set(t) <= TEST and isinstance(t.get("name"), str) and num(t.get("score")) and \
            num(t.get("max_score")) and t.get("status") in ("passed", "failed") and \
            isinstance(t.get("output"), str) and t.get("visibility") in VIS and \
            t["score"] <= t["max_score"] and (t["status"] == "passed") == (t["score"] == t["max_score"] > 0)
    got = [(t["name"], t["score"], t["max_score"], t["visibility"]) for t in r.get("tests", [])]
    check(ok and got == want_scores and r["score"] == sum(s for _, s, _, _ in want_scores),
          "%s: %s" % (path, json.dumps(r)[:600]))
    return r


try:
    # The whole class.
    p = subprocess.run(grade, env=env, capture_output=True, text=True, timeout=120)
    check(p.returncode == 0, "grade: status %d: %s" % (p.returncode, p.stderr))
    want = {  # submission: score, same, differ, failed, build
        "broken": (0, 0, 0, 0, "failed"), "built": (6, 3, 0, 0, "ok"), "crash": (0, 0, 0, 3, "ok"),
        "good": (6, 3, 0, 0, "ok"), "hang": (0, 0, 0, 3, "ok"), "result_fault": (3, 2, 1, 0, "ok"),
        "trace_fault": (4, 2, 1, 0, "ok"),
    }
    rows = open("out/gradebook.csv").read().splitlines()
    check(rows[0] == "submission,score,max_score,same,differ,failed,undefined,build,seconds", "csv head " + rows[0])
    got = {r.split(",")[0]: r.split(",") for r in rows[1:]}
    for name, (score, same, differ, failed, b) in want.items():
        r = got.get(name)
        check(r is not None and r[1:8] == [str(score), "6", str(same), str(differ), str(failed), "0", b],
              "gradebook row %s: %s" % (name, r))
    check(sorted(got) == sorted(want), "gradebook rows %s" % sorted(got))
    book = {s["submission"]: s for s in json.load(open("out/gradebook.json"))["submissions"]}
    # Each run on record: the crash by its signal, the hang at the timeout.
    runs = {n: [f["run"] for f in book[n]["files"]] for n in book}
    check(all(r["signal"] == 11 and r["limit"] == "none" for r in runs["crash"]), "crash runs %s" % runs["crash"])
    check(all(r["signal"] == 9 and r["limit"] == "timeout" for r in runs["hang"]), "hang runs %s" % runs["hang"])
    check(all(r is None for r in runs["broken"]), "broken runs %s" % runs["broken"])
    check(all(r["exit_status"] == 0 and r["peak_kib"] > 0 for r in runs["good"]), "good runs %s" % runs["good"])
    report = open("out/hang/report.txt").read()
    check(report.count("  run: wall_seconds ") == 3 and "signal 9, limit timeout" in report, "report: " + report)
    check('<property name="limit" value="timeout"/>' in open("out/hang/junit.xml").read(), "junit properties")

    # results.json: Gradescope's fields, each file's points.
    tests = lambda a, b, c: [("a.req", a, 2, "visible"), ("b.req", b, 3, "hidden"), ("c.req", c, 1, "visible")]
    for name, t in [("good", tests(2, 3, 1)), ("trace_fault", tests(0, 3, 1)), ("result_fault", tests(2, 0, 1)),
                    ("crash", tests(0, 0, 0)), ("broken", tests(0, 0, 0)), ("built", tests(2, 3, 1))]:
        schema("out/%s/results.json" % name, t)

    # Feedback: the visible difference with the command that opens its
    # page; the hidden file only named; at most 64 KiB.
    fb = open("out/trace_fault/feedback.txt").read()
    check('candidate: "lv2 c47"' in fb and "ptsim-inspect html --candidate out/trace_fault/kept/1-a.req" in fb,
          "trace_fault feedback: " + fb)
    fb = open("out/result_fault/feedback.txt").read()
    check("failing files not shown (1): b.req\n" in fb and fb.count("b.req") == 1 and "result line" not in fb,
          "result_fault feedback: " + fb)
    for name in want:
        size = os.path.getsize("out/%s/feedback.txt" % name)
        check(size <= 64 * 1024, "%s: feedback of %d bytes" % (name, size))
    fb = open("out/broken/feedback.txt").read()
    check("build: failed (exit status 1)" in fb and fb.endswith("... (the feedback is cut at 64 KiB)\n")
          and "broken.src:21: error:" in fb, "broken feedback: " + fb[:300])
    check("broken.src:1: error:" in open("out/broken/report.txt").read(), "broken: the build log not in the report")
    check(os.listdir(work + "/tmp") == [], "left in TMPDIR: %s" % os.listdir(work + "/tmp"))

    # A second run skips every submission; a changed one is graded again.
    states = {n: os.stat("out/%s/.grade-state" % n).st_mtime_ns for n in want}
    p = subprocess.run(grade, env=env, capture_output=True, text=True, timeout=60)
    check(p.returncode == 0 and p.stdout.startswith("7 submissions: 0 graded, 7 unchanged and skipped"),
          "second run: %d %s %s" % (p.returncode, p.stdout, p.stderr))
    check(open("out/gradebook.csv").read().splitlines() == rows, "second run: another gradebook")
    check(states == {n: os.stat("out/%s/.grade-state" % n).st_mtime_ns for n in want}, "second run wrote")
    write("class/good/notes", "changed\n")
    p = subprocess.run(grade, env=env, capture_output=True, text=True, timeout=60)
    check(p.stdout.startswith("7 submissions: 1 graded, 6 unchanged"), "after a change: " + p.stdout)
    # A damaged state file (a bad escape in the name) is no state: graded again.
    lines = open("out/crash/.grade-state").read().split("\n")
    lines[2] = '"\\uzzzz"'
    write("out/crash/.grade-state", "\n".join(lines))
    p = subprocess.run(grade, env=env, capture_output=True, text=True, timeout=60)
    check(p.returncode == 0 and p.stdout.startswith("7 submissions: 1 graded, 6 unchanged"),
          "after a damaged state: %d %s %s" % (p.returncode, p.stdout, p.stderr))

    # Ctrl-C while the hanging submission runs (timeout 20 s): the others,
    # finished, are kept; the hanging one is not; nothing is left behind.
    shutil.rmtree("out")
    slow = [a if a != "1" else "20" for a in grade]
    g = subprocess.Popen(slow, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    others = [n for n in want if n != "hang"]
    end = time.time() + 30
    while time.time() < end and not all(os.path.exists("out/%s/results.json" % n) for n in others):
        time.sleep(0.05)
    g.send_signal(signal.SIGINT)
    start = time.time()
    try:
        out, err = g.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        g.kill()
        out, err = g.communicate()
    check(g.returncode == 130 and time.time() - start < 5, "Ctrl-C: status %s after %.1f s: %s" % (g.returncode, time.time() - start, err))
    check(all(os.path.exists("out/%s/results.json" % n) for n in others) and not os.path.exists("out/hang"),
          "Ctrl-C: kept %s" % sorted(os.listdir("out")))
    check(sorted(r.split(",")[0] for r in open("out/gradebook.csv").read().splitlines()[1:]) == sorted(others),
          "Ctrl-C: gradebook")
    check(os.listdir(work + "/tmp") == [], "Ctrl-C: left in TMPDIR: %s" % os.listdir(work + "/tmp"))
    # Run again (the hanging one fixed): the finished ones are skipped.
    write("class/hang/run", subs["good"], 0o755)
    p = subprocess.run(slow, env=env, capture_output=True, text=True, timeout=60)
    check(p.stdout.startswith("7 submissions: 1 graded, 6 unchanged"), "after Ctrl-C: " + p.stdout)

    # compare --results-json with --points, for one candidate.
    p = subprocess.run([tool, "compare", "--brief", "--results-json", "results.json", "--points", "points",
                        "class/trace_fault/run"] + files, env=env, capture_output=True, text=True, timeout=60)
    check(p.returncode == 1, "compare --results-json: status %d %s" % (p.returncode, p.stderr))
    r = schema("results.json", [("a.req", 0, 2, "visible"), ("b.req", 3, 3, "hidden"), ("c.req", 1, 1, "visible")])
    check(r["tests"][0]["output"].startswith("a.req: differ in trace\n"), "compare: test output")
    # Bad points files are refused before anything runs.
    for text, why in [("x visible a.req\n", "POINTS must be"), ("1 secret a.req\n", "VISIBILITY must be"),
                      ("1 visible z.req\n", "none of the request files"), ("1 visible a.req\n2 hidden a.req\n", "named twice")]:
        write("bad_points", text)
        p = subprocess.run([tool, "compare", "--results-json", "r2.json", "--points", "bad_points",
                            "class/good/run"] + files, env=env, capture_output=True, text=True, timeout=30)
        check(p.returncode == 2 and why in p.stderr and not os.path.exists("r2.json"), "bad points %r: %s" % (text, p.stderr))

    # --build under --sandbox: the build runs in the sandbox, its copy its
    # working directory; what it writes elsewhere, and the network, are out
    # of its reach.  The stand-in is copied in: the sandbox shows the
    # submission's own directory, not the build tree.
    import shutil
    write("outside.txt", "the grader's\n")
    for name in ("sbuilt", "sescape"):
        os.makedirs("class2/" + name, exist_ok=True)
        shutil.copy(stand_in, "class2/%s/sim" % name)
    write("class2/sbuilt/run.src", 'exec "$(dirname "$0")/sim" "$@"\n')
    write("class2/sescape/run.src", 'exec "$(dirname "$0")/sim" "$@"\n')
    sbuild = ('{ printf "#!/bin/sh\\n"; cat run.src; } > run && chmod +x run; '
              'if [ -f escape ] || [ "$(basename "$PWD")" = sescape ]; then '
              'echo changed > %s/outside.txt || exit 4; fi' % work)
    p = subprocess.run([tool, "grade", "--sandbox", "--timeout", "5", "--build", sbuild, "--out", "out2",
                        "class2"] + files, env=env, capture_output=True, text=True, timeout=120)
    check(p.returncode == 0, "grade --sandbox: status %d: %s" % (p.returncode, p.stderr))
    rows = {r.split(",")[0]: r.split(",") for r in open("out2/gradebook.csv").read().splitlines()[1:]}
    check(rows.get("sbuilt", [""] * 8)[1:3] == ["3", "3"] and rows["sbuilt"][7] == "ok",
          "sandboxed build: %s" % rows.get("sbuilt"))
    check(rows.get("sescape", [""] * 8)[7] == "failed" and open("outside.txt").read() == "the grader's\n",
          "a sandboxed build wrote outside its copy: %s" % rows.get("sescape"))
    check(os.listdir(work + "/tmp") == [], "sandboxed grade: left in TMPDIR: %s" % os.listdir(work + "/tmp"))
finally:
    kill_sleeps()

for p in problems:
    print("FAIL:", p)
sys.exit(1 if problems else 0)
