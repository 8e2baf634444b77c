// What ptsim-inspect and its launcher (ptsim-inspect-launch) say to each
// other.  The launcher holds no simulator: it starts the candidate under
// its limits, watches every process of the run, ends them all with it, and
// reports how the run went.  Plain C++ and libc only, so that the launcher
// links nothing of the kit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ptsim::inspect::launch {

// argv: launcher MODE UID MAX_PROCS MEMORY_MIB TIMEOUT FSIZE SANDBOXED EXEC_PATH ARGV...
//   MODE       "run": one run; "probe": only check that EXEC_PATH can be run;
//              "serve": inside a sandbox kept for many runs, one run per
//              TrialMessage received on the report descriptor (a socket),
//              each answered with a Report there

//   UID        the user to become before the candidate runs (0: stay)
//   MAX_PROCS  processes the candidate may have at once (0: no limit)
//   MEMORY_MIB resident memory of all the run's processes together (0: none)
//   TIMEOUT    wall-clock seconds (also CPU seconds per process)
//   FSIZE      largest file the candidate may write, in bytes
//   SANDBOXED  "1" inside bwrap (the launcher sees only the run's
//              processes, and /dev/shm is the run's), "0" outside
inline constexpr int kArgs = 9;  // argv[0] .. EXEC_PATH

// Descriptors the launcher is given: standard output and error are the
// candidate's; the report pipe; the file the candidate's result is copied
// into when it has ended.
inline constexpr int kReportFd = 3;
inline constexpr int kResultFd = 4;

// A run asked of a serving launcher: the cut-off of its files, and with it
// (SCM_RIGHTS) the request file, standard output, standard error and the
// file the result is copied into.
struct TrialMessage {
  uint64_t fsize = 0;
  uint64_t tmp_bytes = 0;  // what the run may keep in /tmp (the sandbox's is larger)
};

// A serving launcher's run directory, made anew for every run.
inline constexpr const char* kServeRunDir = "/tmp/run";

// The run's end, as the launcher saw it.
enum Kind : int32_t {
  exited = 0,       // code: exit status
  signaled = 1,     // code: signal
  timed_out = 2,    // killed at TIMEOUT; code: the signal that ended it
  not_started = 3,  // code: errno of the failed start
  setup_failed = 4, // the launcher's own step failed (why), code: errno
};

// Which limit the run hit (what Limit numbers in run/run_record.h).
enum LimitHit : int32_t { none = 0, timeout = 1, cpu = 2, memory = 3, disk = 4, procs = 5 };

struct Report {
  int32_t kind = exited;
  int32_t code = 0;
  int32_t limit = none;
  int32_t result = 0;       // 1: a regular result file was copied; 2: it was cut at FSIZE;
                            // 3: there is one, but it cannot be read (its mode)
  int32_t request_changed = 0;  // 1: the run directory's request file is not its copy
  int64_t peak_kib = 0;     // peak resident memory of the run's processes at once
  int64_t cpu_usec = 0;     // user and system time of all of them
  int64_t wall_usec = 0;    // from the candidate's start to the end of its last process
  char why[160] = {};       // setup_failed: which step
};

// Marks r as the launcher's own failure at step (cut to fit why), errno
// err.  No library call, so that a child may use it between fork and exec.
inline void set_setup_failed(Report& r, const char* step, int err) {
  r.kind = setup_failed;
  r.code = err;
  std::size_t i = 0;
  for (; step[i] != '\0' && i + 1 < sizeof r.why; ++i) r.why[i] = step[i];
  r.why[i] = '\0';
}

}  // namespace ptsim::inspect::launch
