// Sandboxes made once and kept for many runs: a serving launcher in each,
// handed one run at a time over a socket; and the first sandbox, which
// only checks that the candidate can be run there.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstdint>
#include <string>

#include "launch/protocol.h"
#include "run/runner.h"
#include "run/sandbox.h"

namespace ptsim::inspect {

// A kept sandbox's room for a result beyond --disk: runs whose cut-off is
// larger get a sandbox of their own.
inline constexpr uint64_t kKeptRoom = 64u << 20;

// One kept sandbox: its bwrap, the socket to its launcher, and whether a
// run is in it now.
struct KeptSandbox {
  pid_t pid = -1;
  Fd sock;
  bool busy = false;
};

// Starts a kept sandbox for the candidate at exec_path (run as candidate);
// false with errno set.
bool start_kept(KeptSandbox& v, const std::string& bwrap, const SandboxPlan& plan,
                const Limits& limits, const std::string& exec_path,
                const std::string& candidate, const sigset_t& mask);

// Ends a kept sandbox and everything in it.
void end_kept(KeptSandbox& v);

// Hands a kept sandbox one run: a small child of this process sends it the
// message and the descriptors (request, output, error, result) and waits
// for its report, which it writes to the pipe whose read end goes to
// report_read.  The child's pid, -1 with errno set.
pid_t ask_kept(const KeptSandbox& v, const launch::TrialMessage& m, const int (&fds)[4],
               const sigset_t& mask, Fd& report_read);

// Starts `sh -c command` in a sandbox of its own whose working directory
// (and HOME) is dir, bound writable (a private copy, given to the sandbox's
// user), its output and errors to log_fd, under the limits (the command's
// time its timeout).  The child's pid, or -1 with why set; its report (a
// launcher's Report) comes down report_read.
pid_t start_in_sandbox(const std::string& dir, const std::string& command, const Limits& limits,
                       int log_fd, Fd& report_read, std::string& why);

// The first sandbox: whether the candidate can be run inside it.  "" when
// it can, otherwise why not, as the error line's text after "--sandbox: ".
std::string probe_sandbox(const std::string& bwrap, const SandboxPlan& plan, const Limits& limits,
                          const std::string& exec_path);

}  // namespace ptsim::inspect
