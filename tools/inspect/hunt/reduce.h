// reduce's engine, for every subcommand that shrinks request files: which
// trials keep a fault, and the reduction of a file's lines under a time cap.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "judge/judge.h"
#include "run/runner.h"

namespace ptsim::inspect {

// Which trials still show the original's difference.
struct Property {
  unsigned outputs = 0;  // differ in one of these
  int signal = 0;        // or: killed by this signal
  bool timed_out = false;  // or: ran past the timeout
  // When set, a trial must also pass this test of its verdict judged in
  // detail (for instance: the same kind of first differing line).
  std::function<bool(const Trial&, const Verdict&)> also;
  // Appended to every trial file after the lines under reduction, never
  // reduced itself: requests the test needs at the end (hunt's probes).
  std::string suffix;

  bool holds(const Verdict& v, const Trial& t) const {
    if (also && !also(t, v)) return false;
    if (outputs != 0) return v.kind == Verdict::differ && (v.differing & outputs) != 0;
    if (signal != 0) return v.kind == Verdict::failed && v.signal == signal;
    if (timed_out) return t.candidate.kind == RunEnd::timed_out;
    return static_cast<bool>(also);  // also alone decides
  }
};

// The default cap on one reduction, in seconds: reduce's --time and hunt's
// --reduce-time.
inline constexpr double kDefaultReduceSeconds = 60;

// What a reduction came to.
struct Reduction {
  std::vector<std::string> lines;  // the smallest file found that keeps the property
  bool complete = false;           // every step ran: no single line can go
  int stopped_by = 0;   // 0, Runner::kOutOfTime, or the signal that interrupted it
  size_t tests = 0;     // trial files run
  double seconds = 0;
};

// Reduces content, on which p holds, with reduce's steps, trials running on
// runner `jobs` at a time; cut is the request line of the first difference
// (0: none known).  The runner's deadline caps it: when run() reports
// Runner::kOutOfTime, the smallest file found so far is the result.
// Progress goes to standard error when `progress` is set.
Reduction reduce_content(Runner& runner, unsigned jobs, const std::string& content,
                         const Property& p, uint64_t cut, bool progress);

// The lowest request line at which one of a verdict's differences shows, 0
// if none names a line.
uint64_t first_difference_line(const Verdict& v);

// The lines of a file's content (no line feeds), and back.
std::vector<std::string> split_lines(const std::string& content);
std::string joined_lines(const std::vector<std::string>& lines);

}  // namespace ptsim::inspect
