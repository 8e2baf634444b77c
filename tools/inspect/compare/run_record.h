// What every run of a candidate leaves on record, whatever its verdict: its
// times, its memory, how it ended and which limit (if any) it hit.
#pragma once

#include <cstdint>

namespace ptsim::inspect {

// The limit a run hit.  none: it ended within all of them.
enum class Limit { none, timeout, cpu, memory, disk, procs, output };
inline constexpr int kLimits = 7;

// The name of a limit in reports: "none", "timeout", "cpu", "memory",
// "disk", "max-procs", "output".
inline const char* limit_name(Limit l) {
  static const char* const kNames[kLimits] = {"none",  "timeout",   "cpu",   "memory",
                                              "disk",  "max-procs", "output"};
  return kNames[static_cast<int>(l)];
}

// One side's run, measured by the process that watched it.
struct RunRecord {
  bool ran = false;          // the program was started
  double wall_seconds = 0;   // from its start to the end of its last process
  double cpu_seconds = 0;    // user and system time of all its processes
  int64_t peak_kib = 0;      // peak resident memory of its processes at once
  bool signaled = false;     // ended by a signal (code) rather than an exit (code)
  int code = 0;
  Limit limit = Limit::none;
};

}  // namespace ptsim::inspect
