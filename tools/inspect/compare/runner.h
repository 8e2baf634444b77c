// ptsim-inspect compare and reduce: running a candidate implementation and
// ptsim itself on request files, and comparing their four outputs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replay/entries.h"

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

// The four outputs of a run, in report order.
enum class Output { status, result, trace, diagnostics };
inline constexpr int kOutputs = 4;
inline const char* output_name(Output o) {
  static const char* const kNames[kOutputs] = {"status", "result", "trace", "diagnostics"};
  return kNames[static_cast<int>(o)];
}
inline unsigned output_bit(Output o) { return 1u << static_cast<unsigned>(o); }

// How one side's run ended.
struct RunEnd {
  enum Kind { exited, signaled, timed_out, not_started, no_report } kind = exited;
  int code = 0;  // the exit status, the signal, errno of the failed start, bwrap's status
};
struct Limits;
// "exit status 0", "was killed by signal 11 (SIGSEGV)", ...
std::string describe_end(const RunEnd& end, const Limits& limits);

// An open file descriptor, closed when the object goes.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& o) noexcept : fd_(o.release()) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// An unnamed file holding all that fd reads, or content, sealed so that
// nobody can change it: a private copy of a request file.  An invalid Fd
// with errno set on failure.
Fd private_copy(int fd);
Fd private_copy(std::string_view content);
// The path that opens fd again in this process: /proc/self/fd/N.
std::string fd_path(int fd);
// A new, empty unnamed file that can be sealed later (its name only shows
// in /proc); an invalid Fd with errno set on failure.
Fd unnamed_file(const char* name);

// The name of one side's output in a directory kept by `compare --keep`:
// expected.result, candidate.trace, candidate.status, ...
std::string kept_file_name(bool candidate, Output o);

// Both sides' runs on one request file.  The caller gives the request file
// (path, content, or a private copy); the runner reads it once into a
// private copy, runs ptsim and then the candidate, each in a fresh
// directory of its own, and leaves their outputs in unnamed files.
struct Trial {
  std::string path;            // the user's request file, read when the trial starts
  std::string content;         // or its bytes (when path is empty)
  Fd request;                  // or already its private copy
  int read_error = 0;          // errno when the request file could not be read
  RunEnd expected;
  RunEnd candidate;
  bool candidate_ran = false;  // the candidate side was started
  // [candidate side][result, trace, diagnostics]: unnamed files; the
  // candidate's result is absent when it left no regular file.
  Fd outputs[2][3];
  uint64_t expected_size[3] = {0, 0, 0};  // ptsim's outputs when it finished
  uint64_t cap = 0;            // the candidate's outputs are cut off at this size
  bool cut[3] = {false, false, false};    // ... and this one reached it
  bool request_changed = false;  // the candidate's copy of the request file changed
  long peak_kib = 0;           // the candidate's peak resident memory
  double seconds = 0;          // wall-clock time from the trial's start to its end

  // The path of one output's unnamed file, "" when absent; the request's.
  std::string output_path(bool candidate_side, Output o) const;
  std::string request_path() const { return fd_path(request.get()); }
};

// Runs trials in child processes, at most `jobs` trials at a time; in each,
// ptsim first and then the candidate, each side in a session of its own
// (under --sandbox, the candidate in bwrap).
class Runner {
 public:
  Runner(std::string candidate, std::string exec_path, unsigned jobs, const Limits& limits);
  ~Runner();
  Runner(const Runner&) = delete;
  Runner& operator=(const Runner&) = delete;

  // Before any trial: makes the runner's private work space and, with
  // --sandbox, checks that bwrap is installed and can run the candidate.
  // False after one error line.
  bool prepare(const char* sub);

  // What run() returns when done() asked it to stop.
  static constexpr int kStopped = -1;
  // What run() returns when the deadline passed: every side still running
  // has been killed and its trial is not handed to done().
  static constexpr int kOutOfTime = -2;
  // From now on run() ends at `when` (now_seconds(); HUGE_VAL: never).
  void set_deadline(double when);

  // Runs every trial and calls done(i) as trial i ends, in the order they
  // end; done returns false to stop the run.  After done(i) the trial's
  // files are closed (its RunEnds and flags stay).  Returns 0; kStopped;
  // kOutOfTime; or the signal (SIGINT, SIGTERM, SIGHUP) that interrupted the run.  When
  // it stops early, every side still running has been killed.
  int run(std::vector<Trial>& trials, const std::function<bool(size_t)>& done);

  const Limits& limits() const;
  const std::string& candidate() const { return candidate_; }
  bool sandboxed() const;

  struct Space;  // the private work space and how to reach the sandbox

 private:
  std::string candidate_;  // as given
  std::string exec_path_;  // as run
  unsigned jobs_;
  std::unique_ptr<Space> space_;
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
  uint64_t cut_at = 0;        // the candidate's output was cut off at this many bytes
  uint64_t request_line = 0;  // the request that wrote the line, 0 if none is known
  std::string request_text;
  ResultLinePlace place;  // result: where the line lies
};

// What compare says of one request file.  undefined: the outputs differ,
// but the first difference begins at a request line whose behaviour the
// request format leaves to each implementation (see undefined.h).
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
// One difference in one line of printable ASCII: the output, the line and
// the request that wrote it, both sides' lines.
std::string difference_line(const Difference& d);
// "undefined input at request line N: WHY".
std::string undefined_input_text(const Verdict& v);
// The names of the outputs in a mask of output_bit: "result, trace".
std::string differing_names(unsigned mask);

// Removes path and everything under it, following no symbolic link.
void remove_tree(const std::string& path);

// Creates name in the directory open at dir, new: an existing name is
// refused, never followed.  Writes content, or what src reads (when src is
// not -1).  False after reporting, each message starting with what and
// naming the file as shown/name.
bool write_new(int dir, const std::string& shown, const std::string& name, int src,
               std::string_view content, const char* what = "--keep");
// Puts the directory fresh, made beside dir, in dir's place: renamed to
// dir, or swapped in one step with an earlier directory there, which is
// then removed; what is not a directory is never replaced.  fresh is gone
// afterwards.  With ok false only removes fresh.  False after reporting
// (messages starting with what) or when ok was false.
bool install_directory(const std::string& fresh, const std::string& dir, bool ok,
                       const char* what);

// The hidden entry points of the sandbox, run inside it: argv as main's.
int run_sandboxed(int argc, char** argv);
inline constexpr const char* kRunSandboxed = "--internal-run-sandboxed";

int run_compare(const std::vector<std::string_view>& args);
int run_reduce(const std::vector<std::string_view>& args);
int run_hunt(const std::vector<std::string_view>& args);

}  // namespace ptsim::inspect
