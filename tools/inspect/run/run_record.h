// What every run of a candidate leaves on record, whatever its verdict: its
// times, its memory, how it ended and which limit (if any) it hit.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/inspect.h"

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

// One field of a started run's record as the reports give it: its name and
// its value as text, a number or (limit) a name.
struct RecordField {
  const char* name;
  std::string value;
  bool number;
};

// A record's fields in report order: wall_seconds and cpu_seconds (with
// three decimals), peak_kib, exit_status or signal, limit.  --json writes
// them as an object, --junit as a test case's properties, so both say the
// same.  Only for a run that was started (ran).
inline std::vector<RecordField> record_fields(const RunRecord& r) {
  return {{"wall_seconds", seconds_text(r.wall_seconds), true},
          {"cpu_seconds", seconds_text(r.cpu_seconds), true},
          {"peak_kib", std::to_string(r.peak_kib < 0 ? 0 : r.peak_kib), true},
          {r.signaled ? "signal" : "exit_status", std::to_string(r.code), true},
          {"limit", limit_name(r.limit), false}};
}

}  // namespace ptsim::inspect
