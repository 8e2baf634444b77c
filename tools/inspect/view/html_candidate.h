// The candidate's side of html's page: its outputs beside ptsim's, cut
// into requests where ptsim's are.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "judge/judge.h"
#include "request/request.h"
#include "run/runner.h"
#include "view/candidate.h"
#include "view/page_text.h"
#include "view/picture.h"

namespace ptsim::inspect::page {

// The three outputs a page shows per request, in the order of its data.
constexpr Output kShown[3] = {Output::trace, Output::result, Output::diagnostics};

// The candidate's side of a page: its outputs, where each first differs
// from ptsim's, and each request's lines of both sides.  Both sides' lines
// are cut into requests where ptsim's are: the candidate's lines of a
// request are as many as ptsim's, from the same line on.
class CandidateSide {
 public:
  CandidateOutputs outputs;
  std::string expected[kOutputs];  // ptsim's own, from its run
  Verdict verdict;
  uint64_t first_line[3] = {0, 0, 0};  // by kShown: the first line that differs, 0 if none
  bool no_result = false;              // the candidate left no result file
  bool cut = false;                    // a candidate file was longer than a page holds
  std::string steps = "[";             // per request: 0 (the same lines) or [trace, result, diag]
  std::string first_json[3] = {"null", "null", "null"};  // [pos, line in its step, line]
  // Per request: 0, or the entries its trace (or the probes after it) show
  // the candidate's value of differently, [[slot, candidate's value id,
  // ptsim's value id, trace line or 0 for the probes], ...].
  std::string entries = "[";

  // Cuts the lines of the next request, whose outputs in the replay have
  // lines[k] lines (all that is left when rest); pos is its place in the
  // page, 0 for a request before the page's range.  ptsim_side receives
  // ptsim's lines of that request.
  void next(uint64_t pos, const uint64_t lines[3], bool rest, std::string ptsim_side[3]) {
    flush(false);
    for (int k = 0; k < 3; ++k) {
      const int o = static_cast<int>(kShown[k]);
      const uint64_t n = rest ? UINT64_MAX : lines[k];
      const std::string_view theirs = take_lines(expected[o], at_expected_[k], n);
      pending_theirs_[k] = theirs;
      pending_mine_[k] = outputs.text[o] ? take_lines(*outputs.text[o], at_candidate_[k], n)
                                         : theirs;
      pending_start_[k] = line_[k];
      line_[k] += count_lines(theirs);
      if (ptsim_side != nullptr) ptsim_side[k] = std::string(theirs);
    }
    pending_pos_ = pos;
  }
  // The candidate's lines of output kShown[k] for the request cut last, as
  // many as ptsim's, and the line of ptsim's output they start at.
  std::string_view candidate_lines(int k) const { return pending_mine_[k]; }
  uint64_t start_line(int k) const { return pending_start_[k]; }
  // After the last request: at_end when the page reaches the end of the
  // file, so that the candidate's lines past ptsim's go with its last request.
  void finish(bool at_end) {
    if (at_end) {
      for (int k = 0; k < 3; ++k) {
        const int o = static_cast<int>(kShown[k]);
        if (!outputs.text[o]) continue;
        pending_mine_[k] += take_lines(*outputs.text[o], at_candidate_[k], UINT64_MAX);
      }
    }
    flush(at_end);
  }

 private:
  void flush(bool last) {
    if (pending_pos_ == 0) return;
    bool same = true;
    for (int k = 0; k < 3; ++k) {
      same = same && pending_mine_[k] == pending_theirs_[k];
      const uint64_t first = first_line[k], start = pending_start_[k];
      // Lines of this request: ptsim's, and one more for a last line
      // without a line feed.
      const std::string& t = pending_theirs_[k];
      const uint64_t n = count_lines(t) + (t.empty() || t.back() == '\n' ? 0 : 1);
      if (first != 0 && first_json[k] == "null" && first >= start && (first < start + n || last)) {
        first_json[k] = "[" + std::to_string(pending_pos_) + ", " +
                        std::to_string(first - start + 1) + ", " + std::to_string(first) + "]";
      }
    }
    if (pending_pos_ > 1) steps += ",\n";
    if (same) {
      steps += '0';
    } else {
      steps += '[';
      for (int k = 0; k < 3; ++k) {
        if (k > 0) steps += ", ";
        append_string(steps, pending_mine_[k]);
      }
      steps += ']';
    }
    pending_pos_ = 0;
  }

  size_t at_expected_[3] = {0, 0, 0}, at_candidate_[3] = {0, 0, 0};  // bytes cut so far
  uint64_t line_[3] = {1, 1, 1};  // ptsim's first line not yet cut
  uint64_t pending_pos_ = 0;      // the request cut last, not yet in steps
  std::string pending_theirs_[3], pending_mine_[3];
  uint64_t pending_start_[3] = {0, 0, 0};
};

// An entry whose whole value a trace line shows, the candidate's line
// showing another value than ptsim's.
struct EntryDifference {
  int slot = 0;
  uint64_t line = 0;  // the line of the request's trace, from 1
  uint64_t ptsim = 0, candidate = 0;
};

// The entries of request q whose values the candidate's trace shows
// otherwise than ptsim's, by slot.  The lines of ptsim's trace that show an
// entry's whole value name it: "lv0 ", "lv1 ", "lv2 " of a map or an unmap
// and of each page an access walks (at the request's va, then at each
// "cur_va" line's), "check lv2 pte " and "huge page check lv1 pte ".  The
// candidate's line at the same place, when it has the same form, shows the
// candidate's value.  Per entry the last line of ptsim's that names it
// counts; the entry is listed when the two values on it differ.  Other
// operations trace no whole value (an attribute update only flag bytes).
std::vector<EntryDifference> differing_entries(const Request& q, std::string_view ptsim_trace,
                                               std::string_view candidate_trace);

// An entry's value in the candidate's tables after the request of a line,
// as probe requests appended after that request show it (--entries).
struct ProbedEntry {
  int slot = 0;
  uint64_t candidate = 0;
};
using ProbedEntries = std::map<uint64_t, std::vector<ProbedEntry>>;  // by line

// Reads html's --entries file into out: one entry a line, "LINE PID LEVEL
// INDEX RAW" (fields separated by one space or more, RAW hexadecimal with
// or without 0x), LINE a line number, PID 0 to 2, INDEX an entry of LEVEL.
// False, the error reported with the line, when it cannot be read or a line
// is anything else.
bool read_entries_file(const std::string& file, ProbedEntries& out);

// Adds to differ, the entries the trace of a request shows otherwise, the
// probed ones of that request it does not name: with line 0 and ptsim's
// value from now (the tables after the request), unless that is the
// candidate's own.  An entry the trace names keeps its single mark.
void add_probed_entries(std::vector<EntryDifference>& differ,
                        const std::vector<ProbedEntry>& probed, const TableValues& now);

// The candidate's part of the page data: where each output first differs
// and each request's lines.
std::string candidate_json(const CandidateSide& c, const std::string& request_path);

}  // namespace ptsim::inspect::page
