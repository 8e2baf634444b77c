#!/usr/bin/env python3
"""Benchmark ptsim against the I/O floor on generated workloads.

One command builds the Release ptsim and the workload generator, generates
every workload once, times ptsim and the I/O floor alternately on each, and
prints a Markdown table (see bench/README.md for what each column means):

    bench/run.py [--requests N] [--runs K] [options]

Standard library only.
"""

import argparse
import os
import platform
import re
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORKLOADS = ("mix", "access", "empty", "full")
MIB = 1024 * 1024


def die(msg):
    print(f"run.py: {msg}", file=sys.stderr)
    sys.exit(2)


def parse_args():
    p = argparse.ArgumentParser(
        description="Time ptsim against the I/O floor (cat) on generated workloads.")
    p.add_argument("--requests", type=int, default=1_000_000, metavar="N",
                   help="requests per workload (default 1000000)")
    p.add_argument("--runs", type=int, default=5, metavar="K",
                   help="timed runs of ptsim and of the floor per workload (default 5)")
    p.add_argument("--seed", type=int, default=1, help="generator seed (default 1)")
    p.add_argument("--workloads", default=",".join(WORKLOADS),
                   help="comma-separated subset of " + ",".join(WORKLOADS))
    p.add_argument("--memory-requests", type=int, default=10_000_000, metavar="M",
                   help="requests of the extra mix row that checks peak memory against "
                        "the N-request mix (default 10000000; 0 leaves the row out)")
    p.add_argument("--check-memory", action="store_true",
                   help="only the mix rows at N and M requests; exit status 1 unless peak "
                        "memory is within 1 MiB between them and under 8 MiB")
    p.add_argument("--build-dir", metavar="DIR",
                   help="existing Release build directory to build in and use "
                        "(default: build-bench/ in the checkout, configured if needed)")
    p.add_argument("--ptsim", metavar="PATH",
                   help="time this ptsim binary instead of the one built "
                        "(the generator still comes from the build directory)")
    p.add_argument("--tmpdir", metavar="DIR",
                   help="where to put the work directory (default: the system temp dir); "
                        "its file system receives every output")
    p.add_argument("--verbose", action="store_true",
                   help="print every run's times to standard error")
    p.add_argument("--ptsim-old", metavar="PATH",
                   help="also time this older ptsim binary on every workload, in the same "
                        "invocation, and check that its outputs are byte-identical")
    p.add_argument("--counts", action="store_true",
                   help="also run each workload once under valgrind (callgrind, and cachegrind "
                        "--branch-sim=yes) and print instructions and simulated branch "
                        "mispredictions per request")
    p.add_argument("--keep", metavar="DIR",
                   help="use DIR as work directory and keep it: request files and the "
                        "reference outputs of every workload stay there for diffing")
    a = p.parse_args()
    if a.requests <= 0 or a.runs <= 0 or a.memory_requests < 0:
        die("--requests and --runs must be positive, --memory-requests not negative")
    a.workloads = [w for w in a.workloads.split(",") if w]
    for w in a.workloads:
        if w not in WORKLOADS:
            die(f"unknown workload {w!r} (known: {', '.join(WORKLOADS)})")
    if a.check_memory:
        if a.memory_requests == 0:
            die("--check-memory needs --memory-requests above 0")
        a.workloads = ["mix"]
    return a


# ---- Building ---------------------------------------------------------------

def cache_value(build_dir, key):
    try:
        with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
            for line in f:
                m = re.match(rf"{re.escape(key)}:[A-Z]+=(.*)$", line.rstrip("\n"))
                if m:
                    return m.group(1)
    except OSError:
        return None
    return None


def build(args):
    """Configures (if needed) and builds ptsim, ptsim-inspect (whose gen
    subcommand writes the workloads), ptsim_timed and ptsim_floor; returns
    the build directory and the four programs' paths."""
    build_dir = os.path.abspath(args.build_dir or os.path.join(REPO, "build-bench"))
    if not os.path.exists(os.path.join(build_dir, "CMakeCache.txt")):
        if args.build_dir:
            die(f"{build_dir} is not a configured build directory")
        run_checked(["cmake", "-S", REPO, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
                     "-DPTSIM_BUILD_TESTS=OFF"], "configure")
    build_type = cache_value(build_dir, "CMAKE_BUILD_TYPE")
    if build_type != "Release":
        die(f"{build_dir} is a {build_type or 'unknown'} build; the benchmark needs Release")
    if (cache_value(build_dir, "PTSIM_SANITIZE") or "OFF").upper() in ("ON", "1", "TRUE", "YES"):
        die(f"{build_dir} is a sanitizer build")
    run_checked(["cmake", "--build", build_dir, "--target", "ptsim", "ptsim-inspect", "ptsim_timed",
                 "ptsim_floor", "-j", str(min(8, os.cpu_count() or 2))], "build")
    gen = os.path.join(build_dir, "tools", "ptsim-inspect")
    timer = os.path.join(build_dir, "bench", "ptsim_timed")
    floor = os.path.join(build_dir, "bench", "ptsim_floor")
    ptsim = os.path.abspath(args.ptsim) if args.ptsim else os.path.join(build_dir, "ptsim")
    for path in (gen, timer, floor, ptsim):
        if not os.access(path, os.X_OK):
            die(f"{path} is not an executable")
    return build_dir, ptsim, gen, timer, floor


def run_checked(cmd, what):
    r = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    if r.returncode != 0:
        sys.stderr.write(r.stdout)
        die(f"{what} failed: {shlex.join(cmd)}")


# ---- Timed runs ---------------------------------------------------------------

def remove(*paths):
    for p in paths:
        try:
            os.unlink(p)
        except FileNotFoundError:
            pass


def timed(timer, argv, stdout_path, stderr_path=os.devnull):
    """Runs argv through the ptsim_timed helper, standard output and error
    going to files that the child creates just before the program starts.

    The helper's clock covers the spawn (with those opens), the run and the
    wait.  Returns (seconds, exit status, ru_maxrss in KiB).
    """
    r = subprocess.run([timer, stdout_path, stderr_path] + argv, stdin=subprocess.DEVNULL,
                       stdout=subprocess.PIPE, text=True)
    fields = r.stdout.split()
    if r.returncode != 0 or len(fields) != 3:
        die(f"timing {shlex.join(argv)} failed")
    return int(fields[0]) / 1e9, int(fields[1]), int(fields[2])


class Workload:
    def __init__(self, name, requests, workdir):
        self.name = name
        self.requests = requests
        self.tag = f"{name}-{requests}"
        self.dir = workdir
        self.req = self.path("requests")
        self.expected_failures = None
        self.gen_seconds = 0.0
        self.keep = False

    def path(self, suffix):
        return os.path.join(self.dir, f"{self.tag}.{suffix}")


def generate(gen, wl, seed):
    t0 = time.perf_counter()
    with open(wl.req, "wb") as out:
        r = subprocess.run([gen, "gen", "--profile", wl.name, "--lines", str(wl.requests),
                            "--seed", str(seed), "--stats"], stdout=out,
                           stderr=subprocess.PIPE, text=True)
    wl.gen_seconds = time.perf_counter() - t0
    if r.returncode != 0:
        sys.stderr.write(r.stderr)
        die(f"generating {wl.tag} failed")
    m = re.search(r"expected failure lines: (\d+)", r.stderr)
    wl.expected_failures = int(m.group(1)) if m else None
    wl.gen_report = r.stderr


def count_failure_lines(path):
    """Lines of a result file that start with '-': one per failed request
    (maintenance) or failed process walk (access)."""
    n = 0
    prev = b"\n"
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 24)
            if not chunk:
                break
            n += chunk.count(b"\n-") + (1 if prev == b"\n" and chunk[:1] == b"-" else 0)
            prev = chunk[-1:]
    return n


# Calls on the request file and on the outputs, as ptsim_floor replays them.
STRACE_CALL = re.compile(r"^(?:\d+\s+)?(openat|open|read|write|close)\((.*)\)\s+=\s+(-?\d+)")


def record_run(ptsim, wl, res, trace, diag, calls_path):
    """One untimed run of ptsim under strace, standard output to trace and
    standard error to diag.  Returns its exit status and its calls on the
    request file and the three outputs in order, as (kind, size) pairs: r
    for a read of the request file (the size asked for), o, e and s for a
    write to standard output, standard error and the result file; and the
    bytes its reads returned.  Also writes the calls to calls_path, one a
    line, for ptsim_floor."""
    log = calls_path + ".strace"
    remove(res, trace, diag, log)
    with open(trace, "wb") as out, open(diag, "wb") as err:
        r = subprocess.run(["strace", "-f", "-qq", "-s", "0", "-o", log,
                            "-e", "trace=openat,open,read,write,close", ptsim, wl.req, res],
                           stdin=subprocess.DEVNULL, stdout=out, stderr=err)
    role = {1: "o", 2: "e"}
    paths = {os.path.abspath(wl.req): "r", os.path.abspath(res): "s"}
    calls = []
    with open(log) as f:
        for line in f:
            m = STRACE_CALL.match(line)
            if not m:
                continue
            call, args, ret = m.group(1), m.group(2), int(m.group(3))
            if call in ("openat", "open"):
                q = re.search(r'"((?:[^"\\]|\\.)*)"', args)
                if ret >= 0 and q and os.path.abspath(q.group(1)) in paths:
                    role[ret] = paths[os.path.abspath(q.group(1))]
                continue
            fd = int(args.split(",", 1)[0])
            if call == "close":
                if fd > 2:
                    role.pop(fd, None)
                continue
            kind = role.get(fd)
            if kind is None or (call == "read") != (kind == "r"):
                continue
            calls.append((kind, int(args.rsplit(",", 1)[1]), ret))
    remove(log)
    with open(calls_path, "w") as f:
        f.writelines(f"{k} {n}\n" for k, n, _ in calls)
    return r.returncode, [c[:2] for c in calls], sum(c[2] for c in calls if c[0] == "r")


def sync_files(*paths):
    # Written back now, so that the timed runs do not compete with the
    # write-back of their inputs.
    for path in paths:
        fd = os.open(path, os.O_RDONLY)
        try:
            os.fsync(fd)
        finally:
            os.close(fd)


def bench_workload(timer, floor, binaries, wl, runs, verbose=False):
    """A traced reference run of each binary (the first is the one under
    test, the second, if any, the old build), then K rounds of timed runs:
    each binary, the design floor and the I/O floor, one after the other,
    the binaries' order swapped every round."""
    ref_res, ref_trace, ref_diag = wl.path("result"), wl.path("trace"), wl.path("diag")
    calls_path = wl.path("calls")
    refs = []
    for k, (label, binary) in enumerate(binaries):
        prefix = "" if k == 0 else label + "."
        paths = [wl.path(prefix + s) for s in ("result", "trace", "diag")]
        status, calls, bytes_read = record_run(binary, wl, *paths, calls_path if k == 0 else
                                               wl.path(prefix + "calls"))
        if status != 0:
            die(f"{binary} exited with status {status} on {wl.tag} (see {paths[2]})")
        refs.append({"digest": output_digest(paths), "calls": calls, "paths": paths,
                     "bytes_read": bytes_read})
    sync_files(wl.req, ref_res, ref_trace, ref_diag, calls_path)
    calls = refs[0]["calls"]
    row = {
        "bytes_req": os.path.getsize(wl.req),
        "bytes_res": os.path.getsize(ref_res),
        "bytes_trace": os.path.getsize(ref_trace),
        "bytes_diag": os.path.getsize(ref_diag),
        "failures": count_failure_lines(ref_res),
        "calls": {k: sum(1 for c in calls if c[0] == k) for k in "roes"},
    }
    if refs[0]["bytes_read"] != row["bytes_req"] or \
            sum(n for k, n in calls if k == "s") != row["bytes_res"] or \
            sum(n for k, n in calls if k == "o") != row["bytes_trace"]:
        die(f"the calls recorded for {wl.tag} do not account for ptsim's bytes")
    for ref in refs[1:]:
        ref["identical"] = ref["digest"] == refs[0]["digest"]
        ref["same_calls"] = [c for c in ref["calls"] if c[0] != "r"] == \
            [c for c in calls if c[0] != "r"]
        if not wl.keep:
            remove(*ref["paths"], wl.path(binaries[1][0] + ".calls"))

    run_res, run_trace, run_diag = wl.path("run.result"), wl.path("run.trace"), wl.path("run.diag")
    cat_res, cat_trace, cat_diag = wl.path("cat.result"), wl.path("cat.trace"), wl.path("cat.diag")
    cat = shutil.which("cat") or "/bin/cat"
    times = [[] for _ in binaries]
    rss = [[] for _ in binaries]
    design_t, floor_t = [], []
    for round_no in range(runs):
        order = list(range(len(binaries)))
        if round_no % 2 == 1:
            order.reverse()
        for k in order:
            # ptsim, trace and diagnostics to files, the result file its own.
            remove(run_res, run_trace, run_diag)
            t, status, maxrss = timed(timer, [binaries[k][1], wl.req, run_res], run_trace, run_diag)
            if status != 0:
                die(f"{binaries[k][1]} exited with status {status} on {wl.tag}")
            times[k].append(t)
            rss[k].append(maxrss)
            # Deleted again at once (untimed), so that one run's dirty pages at
            # most are in the page cache and write-back does not start.
            remove(run_res, run_trace, run_diag)
        # The design floor: ptsim's read and write calls, with the same sizes.
        remove(run_res, run_trace, run_diag)
        d = timed(timer, [floor, calls_path, wl.req, run_res], run_trace, run_diag)[0]
        remove(run_res, run_trace, run_diag)
        design_t.append(d)
        # The I/O floor: the same bytes read and written by cat.
        remove(cat_res, cat_trace, cat_diag)
        f = timed(timer, [cat, wl.req], os.devnull)[0]
        f += timed(timer, [cat, ref_res], cat_res)[0]
        f += timed(timer, [cat, ref_trace], cat_trace)[0]
        if row["bytes_diag"] > 0:
            f += timed(timer, [cat, ref_diag], cat_diag)[0]
        remove(cat_res, cat_trace, cat_diag)
        floor_t.append(f)
        if verbose:
            runs_text = ", ".join(f"{label} {times[k][-1] * 1e3:.1f} ms ({rss[k][-1]} KiB)"
                                  for k, (label, _) in enumerate(binaries))
            print(f"run.py: {wl.tag}: {runs_text}, design floor {d * 1e3:.1f} ms, "
                  f"I/O floor {f * 1e3:.1f} ms", file=sys.stderr, flush=True)
    row["design_s"] = statistics.median(design_t)
    row["floor_s"] = statistics.median(floor_t)
    row["binaries"] = []
    for k in range(len(binaries)):
        design = [t / d for t, d in zip(times[k], design_t)]
        io = [t / f for t, f in zip(times[k], floor_t)]
        b = {
            "ptsim_s": statistics.median(times[k]),
            "design_ratio": statistics.median(design),
            "design_min": min(design),
            "design_max": max(design),
            "ratio": statistics.median(io),
            "ratio_min": min(io),
            "ratio_max": max(io),
            "rss_kib": max(rss[k]),
        }
        b["ns_per_request"] = b["ptsim_s"] * 1e9 / wl.requests
        if k > 0:
            b.update({key: refs[k][key] for key in ("identical", "same_calls")})
            # new / old of each round, then their median.
            b["new_old"] = statistics.median(t0 / t1 for t0, t1 in zip(times[0], times[k]))
        row["binaries"].append(b)
    row.update(row["binaries"][0])
    return row


# ---- Report ---------------------------------------------------------------------

def fmt_count(n):
    return f"{n:,}".replace(",", " ")


def fmt_mib(kib):
    return f"{kib / 1024:.1f} MiB"


def machine_line(workdir):
    cpu = platform.processor() or platform.machine()
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    cpu = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    fs = "?"
    try:
        best = ""
        real = os.path.realpath(workdir)
        with open("/proc/mounts") as f:
            for line in f:
                parts = line.split()
                mnt = parts[1]
                if (real == mnt or real.startswith(mnt.rstrip("/") + "/")) and len(mnt) >= len(best):
                    best, fs = mnt, parts[2]
    except OSError:
        pass
    return f"{cpu}, {os.cpu_count()} CPUs, Linux {platform.release()}, outputs on {fs}"


# ---- Older build and instruction counts ---------------------------------------

def output_digest(paths):
    """SHA-256 of a reference run's result, trace and diagnostics."""
    import hashlib
    h = hashlib.sha256()
    for path in paths:
        with open(path, "rb") as f:
            while True:
                chunk = f.read(1 << 24)
                if not chunk:
                    break
                h.update(chunk)
        h.update(b"\0")
    return h.hexdigest()


def valgrind_counts(binary, wl):
    """One run under callgrind and one under cachegrind --cache-sim=yes
    --branch-sim=yes: instructions, branches, mispredicted branches and
    first-level data-cache misses of the whole run."""
    if not shutil.which("valgrind"):
        die("--counts needs valgrind on the PATH")
    out = wl.path("vg.out")
    res = wl.path("vg.result")
    figures = {}
    for tool, extra in (("callgrind", ["--callgrind-out-file=" + out]),
                        ("cachegrind", ["--cache-sim=yes", "--branch-sim=yes",
                                        "--cachegrind-out-file=" + out])):
        remove(res, out)
        with open(os.devnull, "wb") as null:
            r = subprocess.run(["valgrind", "--tool=" + tool] + extra + [binary, wl.req, res],
                               stdout=null, stderr=subprocess.PIPE, text=True)
        remove(res, out)
        if tool == "callgrind":
            m = re.search(r"Collected : (\d+)", r.stderr)
            if not m:
                die(f"callgrind gave no count for {wl.tag}")
            figures["ir"] = int(m.group(1))
        else:
            b = re.search(r"Branches:\s+([\d,]+)", r.stderr)
            m = re.search(r"Mispredicts:\s+([\d,]+)", r.stderr)
            if not (b and m):
                die(f"cachegrind gave no branch counts for {wl.tag}")
            figures["branches"] = int(b.group(1).replace(",", ""))
            figures["mispredicts"] = int(m.group(1).replace(",", ""))
            d1 = re.search(r"D1\s+misses:\s+([\d,]+)", r.stderr)
            if not d1:
                die(f"cachegrind gave no cache counts for {wl.tag}")
            figures["d1_misses"] = int(d1.group(1).replace(",", ""))
    return figures


MAX_INSTRUCTIONS = 500   # a request, at most
MAX_MISPREDICTIONS = 1.0


def print_counts(counts, old_counts):
    print("Counts per request (valgrind: callgrind instructions; cachegrind --cache-sim=yes "
          "--branch-sim=yes simulated branches, mispredictions and L1 data-cache misses):")
    print()
    print("| workload | requests | binary | instructions | branches | mispredictions "
          "| L1d misses |")
    print("|---|---:|---|---:|---:|---:|---:|")
    for wl, c in counts:
        rows = [("ptsim", c)] + ([("old", old_counts[wl.tag])] if wl.tag in old_counts else [])
        for label, f in rows:
            n = wl.requests
            print(f"| {wl.name} | {fmt_count(n)} | {label} | {f['ir'] / n:.0f} | "
                  f"{f['branches'] / n:.1f} | {f['mispredicts'] / n:.2f} | "
                  f"{f['d1_misses'] / n:.2f} |")
    print()
    print(f"Count targets (at most {MAX_INSTRUCTIONS} instructions and {MAX_MISPREDICTIONS} "
          "mispredictions per request):")
    for wl, c in counts:
        ir, mp = c["ir"] / wl.requests, c["mispredicts"] / wl.requests
        ok = ir <= MAX_INSTRUCTIONS and mp <= MAX_MISPREDICTIONS
        print(f"  {wl.name}: {ir:.0f} instructions, {mp:.2f} mispredictions: "
              f"{'PASS' if ok else 'FAIL'}")
    print()


def main():
    args = parse_args()
    started = time.perf_counter()
    build_dir, ptsim, gen, timer, floor = build(args)
    old_ptsim = os.path.abspath(args.ptsim_old) if args.ptsim_old else None
    if old_ptsim and not os.access(old_ptsim, os.X_OK):
        die(f"{old_ptsim} is not an executable")
    if not shutil.which("strace"):
        die("the design floor records ptsim's calls with strace, which is not on the PATH "
            "(apt-get install strace)")
    binaries = [("ptsim", ptsim)] + ([("old", old_ptsim)] if old_ptsim else [])

    if args.keep:
        workdir = os.path.abspath(args.keep)
        os.makedirs(workdir, exist_ok=True)
    else:
        workdir = tempfile.mkdtemp(prefix="ptsim-bench-", dir=args.tmpdir)

    plan = [Workload(w, args.requests, workdir) for w in args.workloads]
    if args.memory_requests:
        plan.append(Workload("mix", args.memory_requests, workdir))
    for wl in plan:
        wl.keep = bool(args.keep)

    try:
        gen_started = time.perf_counter()
        for wl in plan:
            generate(gen, wl, args.seed)
        gen_total = time.perf_counter() - gen_started

        rows = []
        old_rows = {}
        counts, old_counts = [], {}
        for wl in plan:
            print(f"run.py: {wl.tag}: {args.runs} rounds ...", file=sys.stderr, flush=True)
            row = bench_workload(timer, floor, binaries, wl, args.runs, args.verbose)
            rows.append((wl, row))
            if old_ptsim:
                old_rows[wl.tag] = row["binaries"][1]
            if args.counts and wl.requests == args.requests:
                print(f"run.py: {wl.tag}: valgrind ...", file=sys.stderr, flush=True)
                counts.append((wl, valgrind_counts(ptsim, wl)))
                if old_ptsim:
                    old_counts[wl.tag] = valgrind_counts(old_ptsim, wl)
    finally:
        if not args.keep:
            shutil.rmtree(workdir, ignore_errors=True)
    total = time.perf_counter() - started

    cmd = shlex.join([os.path.relpath(os.path.abspath(sys.argv[0]), REPO)] + sys.argv[1:])
    print(f"Command: `{cmd}` (seed {args.seed}, medians of {args.runs} runs)")
    print(f"Machine: {machine_line(workdir)}")
    print(f"ptsim: {ptsim}")
    print()
    print("| workload | requests | ptsim / design floor | ptsim / I/O floor | ns / request "
          "| peak memory |")
    print("|---|---:|---:|---:|---:|---:|")
    for wl, r in rows:
        print(f"| {wl.name} | {fmt_count(wl.requests)} | {r['design_ratio']:.2f}x | "
              f"{r['ratio']:.2f}x | {r['ns_per_request']:.0f} | {fmt_mib(r['rss_kib'])} |")
    if old_rows:
        print()
        print(f"The old build, {old_ptsim}, timed in the same rounds (new / old: the median of "
              "each round's ratio):")
        print()
        print("| workload | requests | old / design floor | old / I/O floor | ns / request "
              "| peak memory | new / old | outputs | write calls |")
        print("|---|---:|---:|---:|---:|---:|---:|---|---|")
        for wl, r in rows:
            o = old_rows[wl.tag]
            print(f"| {wl.name} | {fmt_count(wl.requests)} | {o['design_ratio']:.2f}x | "
                  f"{o['ratio']:.2f}x | {o['ns_per_request']:.0f} | {fmt_mib(o['rss_kib'])} | "
                  f"{o['new_old']:.2f} | {'identical' if o['identical'] else 'DIFFER'} | "
                  f"{'identical' if o['same_calls'] else 'DIFFER'} |")
    print()
    print("Details (medians; ratio ranges over the rounds; sizes of one run's files; write "
          "calls to the trace / the result file):")
    print()
    print("| workload | requests | ptsim s | design floor s | I/O floor s | design ratio range "
          "| I/O ratio range | requests MB | result MB | trace MB | write calls "
          "| failure lines | generated in s |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
    for wl, r in rows:
        c = r["calls"]
        print(f"| {wl.name} | {fmt_count(wl.requests)} | {r['ptsim_s']:.3f} | "
              f"{r['design_s']:.3f} | {r['floor_s']:.3f} | "
              f"{r['design_min']:.2f}-{r['design_max']:.2f} | "
              f"{r['ratio_min']:.2f}-{r['ratio_max']:.2f} | "
              f"{r['bytes_req'] / 1e6:.1f} | {r['bytes_res'] / 1e6:.1f} | "
              f"{r['bytes_trace'] / 1e6:.1f} | {fmt_count(c['o'])} / {fmt_count(c['s'])} | "
              f"{fmt_count(r['failures'])} | {wl.gen_seconds:.2f} |")
    print()

    if counts:
        print_counts(counts, old_counts)
    ok = True
    for wl, r in rows:
        if wl.expected_failures is not None and wl.expected_failures != r["failures"]:
            ok = False
            print(f"WARNING: {wl.tag}: the generator expected {wl.expected_failures} failure "
                  f"lines, ptsim's result file has {r['failures']}")
        if r["bytes_diag"]:
            print(f"NOTE: {wl.tag}: ptsim wrote {r['bytes_diag']} bytes of diagnostics")

    by_name = {(wl.name, wl.requests): r for wl, r in rows}
    print("Targets:")
    # Within 1.3x of the design floor on realistic and trace-heavy files,
    # 1.25x on cheap requests; aim 1.15x.
    for name, limit in (("mix", 1.3), ("access", 1.3), ("empty", 1.25), ("full", 1.25)):
        r = by_name.get((name, args.requests))
        if r:
            verdict = "PASS" if r["design_ratio"] <= limit else "FAIL"
            print(f"  {name}: ptsim / design floor {r['design_ratio']:.2f} (<= {limit}, "
                  f"aim 1.15): {verdict}")
    # Against cat: realistic and trace-heavy files may take 3x, cheap requests 2.5x.
    for name, limit in (("mix", 3.0), ("access", 3.0), ("empty", 2.5), ("full", 2.5)):
        r = by_name.get((name, args.requests))
        if r:
            verdict = "PASS" if r["ratio"] <= limit else "FAIL"
            print(f"  {name}: ptsim / I/O floor {r['ratio']:.2f} (<= {limit}, aim 2): {verdict}")
    e, f = by_name.get(("empty", args.requests)), by_name.get(("full", args.requests))
    if e and f:
        diff = abs(f["ns_per_request"] - e["ns_per_request"]) / min(e["ns_per_request"],
                                                                    f["ns_per_request"])
        print(f"  full vs empty: {f['ns_per_request']:.0f} vs {e['ns_per_request']:.0f} ns/request, "
              f"{diff * 100:.1f}% apart (<= 10%): {'PASS' if diff <= 0.10 else 'FAIL'}")
    small = by_name.get(("mix", args.requests))
    big = by_name.get(("mix", args.memory_requests)) if args.memory_requests else None
    mem_ok = None
    if small and big and args.memory_requests != args.requests:
        grow = big["rss_kib"] - small["rss_kib"]
        mem_ok = abs(grow) <= 1024 and max(big["rss_kib"], small["rss_kib"]) < 8 * 1024
        print(f"  peak memory, mix {fmt_count(args.requests)} vs {fmt_count(args.memory_requests)}: "
              f"{small['rss_kib']} KiB vs {big['rss_kib']} KiB ({grow:+d} KiB; within 1 MiB, "
              f"both under 8 MiB): {'PASS' if mem_ok else 'FAIL'}")
    print()
    print(f"Generation took {gen_total:.1f} s; the whole run {total:.1f} s "
          f"(build dir {os.path.relpath(build_dir, REPO)}).")
    if args.keep:
        print(f"Request files and reference outputs kept in {workdir}")
    if not ok or any(not (o["identical"] and o["same_calls"]) for o in old_rows.values()):
        return 1
    if args.check_memory and not mem_ok:
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
