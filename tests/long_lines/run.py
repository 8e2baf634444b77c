#!/usr/bin/env python3
"""Lines of 1 GiB, run in flat memory: one row per case.

    run.py --list                                             names of the rows
    run.py PTSIM PTSIM_INSPECT PTSIM_TIMED ROW [--sanitized]  runs one row

Each row pipes a request file with one line of 1 GiB into ptsim (or
`ptsim-inspect state --json`) as /dev/stdin, from a generator, so that
nothing of that size is written to disk, and checks the status, the outputs
and the peak memory: under 16 MiB, and, under the sanitizers, whose runtime
has a large footprint of its own, no more than 4 MiB above the same row with
a line of 1 KiB.  The program is started by the benchmark's ptsim_timed,
which reports its ru_maxrss: a child of Python would count the
interpreter's memory as its own.  Every run is bounded by a timeout.

The request file is line 1, a 4 KiB map of va 0 to pa 0x3000 in process 0,
then the long line, then a read of va 0.  Every expected byte is derived by
hand:
  the map's block    9, then 0 0 / 0 0 / 1 0xc07 for process 0 (leaf 0xc07
                     at lv2 index 0) and six lines 0 0;
  an unmap's block   (of the only page) 9 and nine lines 0 0;
  the read's line    0 0x3000 while va 0 is mapped, -1 once it is not.
"""
import json
import os
import signal
import subprocess
import sys
import threading

GIB = 1 << 30
SMALL = 1 << 10
HELD = 1 << 18  # the bytes of a line ptsim holds: a refusal quotes this many as a bound
TIMEOUT = 300

MAP = b"0 0 1000 0 3000 1 1 0 0\n"
READ = b"0 10 4 0 1 0 0 0\n"
NINE_ZERO = "0 0\n" * 9
MAP_RES = "9\n0 0\n0 0\n1 0xc07\n" + "0 0\n" * 6
UNMAP_RES = "9\n" + NINE_ZERO
MAP_OUT = "\n --- op_type: 0\nlv0 1\nlv1 1\nlv2 c07\nreport op_type 0 ret 0\n"
UNMAP_OUT = "\n --- op_type: 3\nlv0 1\nlv1 1\nlv2 0\nreport op_type 3 ret 0\n"
READ_OUT = ("\n --- op_type: 10\nlv0 1\nlv1 1\ncheck lv2 pte c07 err 0\ncur_va 0\n"
            "access OK, pa: 0x3000\n")
READ_GONE_OUT = ("\n --- op_type: 10\nlv0 1\nlv1 1\ncheck lv2 pte 0 err ffffffff\ncur_va 0\n"
                 "access failed err: -1\n")
STOP = "ERROR: req_handler ret: -1\n"

# The long lines: (head, filler byte, tail) of line 2, whose filler runs for
# the row's length.
LINES = {
    # 1 GiB of zeros in va, then a g: refused only at the line's end.
    "refused": (b"0 3 1000 ", b"0", b"g\n"),
    # A comment: skipped.
    "comment": (b"#", b"x", b"\n"),
    # An unmap followed by 1 GiB of a field the format ignores: carried out.
    "ignored": (b"0 3 1000 0 ", b"x", b"\n"),
    # An unmap whose size has 1 GiB of leading zeros before 1000: the size is
    # 0x1000, or the unmap would report an unsupported size.
    "zeros": (b"0 3 ", b"0", b"1000 0\n"),
}

# ptsim's outputs for each: status, standard error, result file, trace.
PTSIM = {
    "refused": (255, 'ERROR: line 2: va is not a 64-bit hexadecimal number: "0 3 1000 '
                + "0" * 71 + f'"... (at least {HELD} bytes)\n' + STOP, MAP_RES, MAP_OUT),
    "comment": (0, "", MAP_RES + "0 0x3000\n", MAP_OUT + READ_OUT),
    "ignored": (0, "", MAP_RES + UNMAP_RES + "-1\n", MAP_OUT + UNMAP_OUT + READ_GONE_OUT),
    "zeros": (0, "", MAP_RES + UNMAP_RES + "-1\n", MAP_OUT + UNMAP_OUT + READ_GONE_OUT),
}


def entry(level, va_last, kind, frame, pa, flags, raw):
    return {"level": level, "index": 0, "va_first": "0x0", "va_last": va_last, "kind": kind,
            "frame": frame, "pa": pa, "flags": flags, "raw": raw}


TABLES = [entry(0, "0x3fffffff", "table", "0x0", None, "v-------", "0x0000000000000001"),
          entry(1, "0x1fffff", "table", "0x0", None, "v-------", "0x0000000000000001")]
# The map's leaf, and the same leaf once read: the walk sets its a bit.
LEAF = entry(2, "0xfff", "leaf-4k", "0x3", "0x3000", "vrw-----", "0x0000000000000c07")
LEAF_READ = entry(2, "0xfff", "leaf-4k", "0x3", "0x3000", "vrw---a-", "0x0000000000000c47")


def state(through, stopped, entries0):
    return {"request_file": "/dev/stdin", "through_line": through, "stopped_at": stopped,
            "processes": [{"pid": 0, "entries": entries0}, {"pid": 1, "entries": []},
                          {"pid": 2, "entries": []}]}


# ptsim-inspect state --json's outputs: status, standard error, the document.
STATE = {
    "refused": (0, "note: ptsim stops at line 2 (va is not a 64-bit hexadecimal number): "
                "later lines are not replayed\n",
                state(1, {"line": 2, "reason": "va is not a 64-bit hexadecimal number"},
                      TABLES + [LEAF])),
    "comment": (0, "", state(3, None, TABLES + [LEAF_READ])),
    "ignored": (0, "", state(3, None, TABLES)),
    "zeros": (0, "", state(3, None, TABLES)),
}

ROWS = [f"{tool}_{line}" for tool in ("ptsim", "state") for line in LINES]


def feed(pipe, line, length):
    """Writes the request file to pipe; stops quietly when the reader has gone."""
    head, filler, tail = LINES[line]
    block = filler * (1 << 20)
    try:
        pipe.write(MAP + head)
        left = length
        while left > 0:
            n = min(left, len(block))
            pipe.write(block[:n])
            left -= n
        pipe.write(tail + READ)
    except BrokenPipeError:
        pass
    finally:
        try:
            pipe.close()
        except BrokenPipeError:
            pass


def run(timed, argv, line, length, work):
    """Runs argv on the stream; returns status, stdout, stderr, peak KiB."""
    out_path, err_path = os.path.join(work, "stdout"), os.path.join(work, "stderr")
    # In a process group of its own, so that a timeout ends the program too.
    child = subprocess.Popen([timed, out_path, err_path] + argv, stdin=subprocess.PIPE,
                             stdout=subprocess.PIPE, start_new_session=True)
    writer = threading.Thread(target=feed, args=(child.stdin, line, length))
    writer.start()
    timer = threading.Timer(TIMEOUT, os.killpg, (child.pid, signal.SIGKILL))
    timer.start()
    try:
        report = child.stdout.read().decode()
        child.wait()
    finally:
        timer.cancel()
    writer.join()
    fields = report.split()
    if child.returncode != 0 or len(fields) != 3:
        sys.exit(f"{argv[0]}: no report from {timed} (status {child.returncode}, "
                 f"timeout {TIMEOUT} s): {report!r}")
    with open(out_path, "rb") as f:
        stdout = f.read()
    with open(err_path, "rb") as f:
        stderr = f.read()
    return int(fields[1]), stdout, stderr, int(fields[2])


def main():
    if sys.argv[1:] == ["--list"]:
        print("\n".join(ROWS))
        return 0
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    ptsim, inspect, timed, row = sys.argv[1:5]
    sanitized = sys.argv[5:] == ["--sanitized"]
    if row not in ROWS:
        sys.exit(f"no row named {row}")
    tool, line = row.split("_", 1)
    work = os.path.join(os.environ.get("TMPDIR", "/tmp"), f"ptsim_long_lines.{os.getpid()}")
    os.makedirs(work)
    try:
        res = os.path.join(work, "result")
        argv = ([ptsim, "/dev/stdin", res] if tool == "ptsim"
                else [inspect, "state", "--json", "/dev/stdin"])
        failures = []

        def check(what, want, got):
            if want != got:
                failures.append(f"MISMATCH in {what}:\n  expected: {want!r:.600}\n"
                                f"  actual:   {got!r:.600}")

        peaks = {}
        for length in (SMALL, GIB):
            status, stdout, stderr, peak = run(timed, argv, line, length, work)
            peaks[length] = peak
            if length == SMALL:
                continue  # the baseline for memory only: its refusal quotes other bytes
            if tool == "ptsim":
                want_status, want_err, want_res, want_out = PTSIM[line]
                with open(res, "rb") as f:
                    check("result", want_res, f.read().decode())
                check("trace", want_out, stdout.decode())
            else:
                want_status, want_err, want_doc = STATE[line]
                try:
                    check("document", want_doc, json.loads(stdout))
                except ValueError:
                    check("document", want_doc, stdout[:600])
            check("status", want_status, status)
            check("stderr", want_err, stderr.decode())
        limit = 16 * 1024
        if sanitized:
            limit = peaks[SMALL] + 4 * 1024
        if peaks[GIB] > limit:
            failures.append(f"peak memory {peaks[GIB]} KiB with a 1 GiB line, over {limit} KiB "
                            f"(a 1 KiB line: {peaks[SMALL]} KiB)")
        for f in failures:
            print(f)
        if failures:
            return 1
        print(f"ok: {row} (peak {peaks[GIB]} KiB, {peaks[SMALL]} KiB with a 1 KiB line)")
        return 0
    finally:
        for name in ("stdout", "stderr", "result"):
            try:
                os.unlink(os.path.join(work, name))
            except FileNotFoundError:
                pass
        os.rmdir(work)


if __name__ == "__main__":
    sys.exit(main())
