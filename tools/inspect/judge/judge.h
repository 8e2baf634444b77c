// Judging a finished trial: whether the candidate's four outputs are
// ptsim's, and for each that differs its first differing line, the request
// that wrote it and, in the result file, where the line lies.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "replay/entries.h"
#include "run/runner.h"

namespace ptsim::inspect {

// Where a line of ptsim's result file lies, as diff tells it.
struct ResultLinePlace {
  uint64_t request_line = 0;  // 0: in no request's block
  std::string request_text;
  std::string block;  // which line of the block, or why it is after the last block
  // What the line is: "count" (a maintenance block's first line), "summary",
  // "failure" (the -1 of a failed request), "access", or "after_last_block".
  const char* kind = "after_last_block";
  uint64_t block_line = 0, block_lines = 0;  // its place in the block (0: after the last)
  bool summary = false;  // a summary line: pid and level are set, leaves hold its leaves
  int pid = -1;          // the process of a summary or access line, -1 for none
  int level = 0;
  std::vector<EntryView> leaves;
};

// Walks result_path (ptsim's result file for request_path) block by block to
// line `line`.  Returns 1 with place filled, 0 when the walk ends before that
// line, -1 when a file cannot be read.
int locate_result_line(const std::string& request_path, const std::string& result_path,
                       uint64_t line, ResultLinePlace& place);

// A line shown in a report: its number, its first bytes, its full length and
// whether a line feed ends it.
struct ShownLine {
  uint64_t no = 0;
  std::string text;  // at most kShownBytes bytes
  uint64_t length = 0;
  bool line_feed = true;
};
inline constexpr size_t kShownBytes = 100;

// One output in which the candidate differs.
struct Difference {
  Output output = Output::status;
  int expected_status = 0, candidate_status = 0;  // status
  bool no_file = false;                           // result: the candidate wrote none
  bool unreadable = false;                        // ... or one that could not be read
  uint64_t line = 0;                              // the first line that differs
  std::optional<ShownLine> expected, candidate;   // that line, absent past the end
  std::vector<ShownLine> expected_context, candidate_context;
  uint64_t cut_at = 0;        // the candidate's output was cut off at this many bytes
  uint64_t request_line = 0;  // the request that wrote the line, 0 if none is known
  std::string request_text;
  ResultLinePlace place;  // result: where the line lies
};

// What compare says of one request file.  undefined: the outputs differ,
// but the first difference begins at a request line whose behaviour the
// request format leaves to each implementation (see base/undefined.h).
struct Verdict {
  enum Kind { same, differ, failed, undefined } kind = same;
  static constexpr int kKinds = 4;
  std::string why;             // failed: which side and how
  unsigned differing = 0;      // output_bit of each output that differs
  int signal = 0;              // failed: the candidate's signal, if killed by one
  std::vector<Difference> differences;  // filled when judged in detail
  // Where the first difference begins at undefined input (also when a
  // strict caller counts it as differ): the line, its text and why.
  uint64_t undefined_line = 0;
  std::string undefined_request;
  std::string undefined_why;
  RunRecord run;  // the candidate's run, whatever the verdict (ran: it was started)
};

// Compares the outputs of a finished trial.  In detail, also finds each
// difference's lines and request, and whether the first difference begins
// at undefined input (then the verdict is undefined); otherwise only which
// outputs differ.
Verdict judge(const Trial& t, const Limits& limits, bool detail);

// The difference a one-line report names: the one whose request line comes
// first (in report order among equals; one with no request line last).
// Null when there is none.
const Difference* first_difference(const Verdict& v);

// The report of one file as text lines (ending with a line feed), or as one
// JSON object on one line.
std::string verdict_text(const std::string& file, const Verdict& v);
std::string verdict_json(const std::string& file, const Verdict& v);
// The word for a kind of verdict in JSON: "same", "differ", "failed" or
// "undefined".
const char* verdict_kind_name(Verdict::Kind k);
// One difference in one line of printable ASCII: the output, the line and
// the request that wrote it, both sides' lines.
std::string difference_line(const Difference& d);
// "undefined input at request line N: WHY".
std::string undefined_input_text(const Verdict& v);
// What a report says of a result file that is missing (no_file): "no result
// file", or "an unreadable result file" when there is one that cannot be read.
inline const char* no_file_words(const Difference& d) {
  return d.unreadable ? "an unreadable result file" : "no result file";
}
// The candidate's run as a JSON value, the fields of record_fields: null
// when it was not started.
std::string run_json(const RunRecord& r);
// The names of the outputs in a mask of output_bit: "result, trace".
std::string differing_names(unsigned mask);
// The same names as a JSON list: ["result", "trace"].
std::string differing_json(unsigned mask);

}  // namespace ptsim::inspect
