// A candidate's outputs kept by `compare --keep`, beside ptsim's for the same
// request file: for the page of `html --candidate`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "judge/judge.h"
#include "run/runner.h"

namespace ptsim::inspect {

// The outputs a candidate left in a kept directory: DIR/candidate.result,
// DIR/candidate.trace, DIR/candidate.diagnostics and DIR/candidate.status
// (the names kept_file_name gives), each read whole; an output whose file is
// missing is absent.
struct CandidateOutputs {
  std::string dir;
  std::optional<std::string> text[kOutputs];  // by Output; status: its text, trimmed
};

// Reads the candidate's files in dir, at most max_bytes of each (more is
// cut, and cut says so).  False, after reporting, when dir holds none of
// them.
bool read_candidate(const std::string& dir, uint64_t max_bytes, CandidateOutputs& c, bool& cut);

// Runs ptsim itself on request_path, in this process with the library's
// streams captured, and judges the candidate's outputs against its own as
// compare does.  expected receives ptsim's outputs (status: the exit status
// as text).  False, after reporting, when ptsim's outputs cannot be kept.
bool judge_candidate(const std::string& request_path, const CandidateOutputs& c, Verdict& v,
                     std::string expected[kOutputs]);

// The command that writes the page of `html --candidate` for a file that
// compare kept in dir: "ptsim-inspect html --candidate DIR --output
// DIR/page.html REQUEST_FILE", each word quoted for a POSIX shell when it
// needs to be.
std::string candidate_page_command(const std::string& dir, const std::string& request_file);

}  // namespace ptsim::inspect
