// Running a candidate implementation and ptsim itself on request files: the
// trials, the runner that carries them out, and the four outputs they leave.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "run/run_record.h"

namespace ptsim::inspect {

// The hidden first argument with which ptsim-inspect runs as ptsim: the
// expected side of a comparison is this very program re-executed, so that it
// is the library's own request loop with its real streams and exit status.
inline constexpr const char* kRunAsPtsim = "--internal-run-as-ptsim";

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
  bool result_unreadable = false;  // the candidate left a result file that could not be read
  std::string refused;         // the candidate was not run, or its run not judged, for this reason
  long peak_kib = 0;           // the candidate's peak resident memory
  RunRecord record;            // the candidate's run as measured (when it ran)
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

  // Shares --jobs with other runners (of other processes): before a trial
  // starts it takes a byte from the pipe read_fd, and gives it back to
  // write_fd when the trial ends, so that the runners together run as many
  // trials at once as the pipe held bytes.
  void share_jobs(int read_fd, int write_fd);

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

// The default number of trials at a time: the number of CPUs.
unsigned default_jobs();

}  // namespace ptsim::inspect
