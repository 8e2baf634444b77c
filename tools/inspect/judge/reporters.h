// Reports of verdicts for continuous integration and for graders: one line
// per file (--brief), TAP version 14 (--tap) and JUnit XML (--junit FILE).
// Each is made from the verdicts alone, for any subcommand that judges
// request files.
#pragma once

#include <cstddef>
#include <string>

#include "judge/judge.h"
#include "run/runner.h"

namespace ptsim::inspect {

// FILE: same | differ in OUTPUTS (line N, request line M) | failed: WHY |
// undefined input at request line N: WHY; and a line feed.
std::string verdict_brief(const std::string& file, const Verdict& v);

// N files: S same, D differ, (U undefined input, when any) F failed,
// sandboxed or not sandboxed; and a line feed.  The last line of a run over
// request files, counts[k] the files of each kind of verdict.
std::string counts_line(size_t files, const size_t counts[Verdict::kKinds], bool sandboxed);

// TAP version 14: the version line and the plan, then one result for each
// file in turn (number from 1), a failure with a YAML block of its first
// difference, undefined input as a skip; lines of text as TAP comments.
std::string tap_header(size_t files);
std::string tap_result(size_t number, const std::string& file, const Verdict& v);
std::string tap_comment(const std::string& text);

// A JUnit XML document of one test suite, one test case per request file
// in the order added: a difference is a failure, a failed run an error,
// undefined input a skipped test; the candidate's run, when it was
// started, as the test case's properties (record_fields).  Every text in it is printable ASCII or
// an escape, whatever the request files or the candidate held: names as
// given but with no doubled slash, each byte that is no printable ASCII as
// \xNN (a tab and a line feed alike).
class JunitReport {
 public:
  // suite: the name of the suite and of every test case's class (the
  // candidate as given).
  explicit JunitReport(const std::string& suite);
  // One file's test case; seconds is its trial's time.
  void add(const std::string& file, const Verdict& v, double seconds);
  // The whole document; seconds is the suite's time.
  std::string document(double seconds) const;

 private:
  std::string suite_;  // escaped for an attribute
  std::string timestamp_;
  std::string cases_;
  size_t counts_[Verdict::kKinds] = {};
  size_t tests_ = 0;
};

}  // namespace ptsim::inspect
