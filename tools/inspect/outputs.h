// ptsim-inspect compare and reduce: running a candidate implementation and
// ptsim itself on request files, and comparing their four outputs.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entries.h"

namespace ptsim::inspect {

// The hidden first argument with which ptsim-inspect runs as ptsim: the
// expected side of a comparison is this very program re-executed, so that it
// is the library's own request loop with its real streams and exit status.
inline constexpr const char* kRunAsPtsim = "--internal-run-as-ptsim";

// Where a line of ptsim's result file lies, as diff tells it.
struct ResultLinePlace {
  uint64_t request_line = 0;  // 0: in no request's block
  std::string request_text;
  std::string block;  // which line of the block, or why it is after the last block
  bool summary = false;  // a summary line: pid and level are set, leaves hold its leaves
  int pid = 0;
  int level = 0;
  std::vector<EntryView> leaves;
};

// Walks result_path (ptsim's result file for request_path) block by block to
// line `line`.  Returns 1 with place filled, 0 when the walk ends before that
// line, -1 when a file cannot be read.
int locate_result_line(const std::string& request_path, const std::string& result_path,
                       uint64_t line, ResultLinePlace& place);

// The four outputs of a run, in report order.
enum class Output { status, result, trace, diagnostics };
inline constexpr int kOutputs = 4;
const char* output_name(Output o);
inline unsigned output_bit(Output o) { return 1u << static_cast<unsigned>(o); }

// How one side's run ended.
struct RunEnd {
  enum Kind { exited, signaled, timed_out, not_started } kind = exited;
  int code = 0;  // the exit status, the signal, or errno of the failed start
};
// "exit status 0", "killed by signal 11 (SIGSEGV)", ...
std::string describe_end(const RunEnd& end, double timeout_seconds);

// Both sides' runs on one request file.  Their outputs are the files
// side_file(dir, ...), made by the runner.
struct Trial {
  std::string request;  // the request file as given to both sides
  std::string dir;      // an existing, empty work directory
  RunEnd expected;
  RunEnd candidate;
};
// The file holding one output of one side: dir/expected.trace, dir/candidate.result, ...
std::string side_file(const std::string& dir, bool candidate, Output o);

// Runs trials in child processes, each side in a process group of its own,
// at most `jobs` trials at a time, with the outputs going to files.
class Runner {
 public:
  Runner(std::string candidate, unsigned jobs, double timeout_seconds);

  // What run() returns when done() asked it to stop.
  static constexpr int kStopped = -1;

  // Runs every trial and calls done(i) as trial i ends, in the order they
  // end; done returns false to stop the run.  Returns 0; kStopped; or the
  // signal (SIGINT, SIGTERM, SIGHUP) that interrupted the run.  When it
  // stops early, every process group still running has been killed.
  int run(std::vector<Trial>& trials, const std::function<bool(size_t)>& done);

  double timeout() const { return timeout_; }
  const std::string& candidate() const { return candidate_; }

 private:
  std::string candidate_;  // as given
  std::string exec_path_;  // found on PATH when it holds no slash
  unsigned jobs_;
  double timeout_;
};

// Seconds on a monotonic clock.
double now_seconds();
// Writes all of data to fd; false with errno set on failure.
bool write_all(int fd, std::string_view data);

// The default number of trials at a time: the number of CPUs.
unsigned default_jobs();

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
  uint64_t line = 0;                              // the first line that differs
  std::optional<ShownLine> expected, candidate;   // that line, absent past the end
  std::vector<ShownLine> expected_context, candidate_context;
  uint64_t request_line = 0;  // the request that wrote the line, 0 if none is known
  std::string request_text;
  ResultLinePlace place;  // result: where the line lies
};

// What compare says of one request file.
struct Verdict {
  enum Kind { same, differ, failed } kind = same;
  std::string why;             // failed: which side and how
  unsigned differing = 0;      // output_bit of each output that differs
  int signal = 0;              // failed: the candidate's signal, if killed by one
  std::vector<Difference> differences;  // filled when judged in detail
};

// Compares the outputs of a finished trial.  In detail, also finds each
// difference's lines and request; otherwise only which outputs differ.
Verdict judge(const Trial& t, double timeout_seconds, bool detail);

// The report of one file as text lines (ending with a line feed), or as one
// JSON object on one line.
std::string verdict_text(const std::string& file, const Verdict& v);
std::string verdict_json(const std::string& file, const Verdict& v);

// Temporary work space: a directory under $TMPDIR (or /tmp), removed with
// everything in it when the object goes.
class WorkDir {
 public:
  WorkDir();
  ~WorkDir();
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Removes dir and everything in it (dir holds no subdirectories).
void remove_dir(const std::string& dir);

int run_compare(const std::vector<std::string_view>& args);
int run_reduce(const std::vector<std::string_view>& args);

}  // namespace ptsim::inspect
