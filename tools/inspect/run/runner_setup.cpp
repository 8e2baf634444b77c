// Setting a runner up: its work space, the launcher, bwrap, the sandbox's
// plan and its first sandbox; and the small facts every run uses (how a
// side ended in words, the clock, the default number of jobs).
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include "base/escape.h"
#include "base/files.h"
#include "base/inspect.h"
#include "run/kept_sandbox.h"
#include "run/run_options.h"
#include "run/runner.h"
#include "run/sandbox.h"
#include "run/space.h"

namespace ptsim::inspect {

std::string kept_file_name(bool candidate, Output o) {
  return std::string(candidate ? "candidate." : "expected.") + output_name(o);
}

std::string Trial::output_path(bool candidate_side, Output o) const {
  if (o == Output::status) return "";
  const Fd& fd = outputs[candidate_side ? 1 : 0][static_cast<int>(o) - 1];
  return fd ? fd_path(fd.get()) : std::string();
}

double now_seconds() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

std::string describe_end(const RunEnd& end, const Limits& limits) {
  char secs[32];
  std::snprintf(secs, sizeof secs, "%g", limits.timeout);
  switch (end.kind) {
    case RunEnd::exited: return "exit status " + std::to_string(end.code);
    case RunEnd::signaled: {
      const char* abbrev = sigabbrev_np(end.code);
      std::string s = "was killed by signal " + std::to_string(end.code) +
                      (abbrev != nullptr ? std::string(" (SIG") + abbrev + ")" : std::string());
      if (end.code == SIGXCPU) s += std::string(": it used up its CPU time (--timeout ") + secs + " s)";
      return s;
    }
    case RunEnd::timed_out:
      return std::string("ran past the timeout (") + secs + " s): its process group was killed";
    case RunEnd::not_started:
      return std::string("could not be started: ") + std::strerror(end.code);
    case RunEnd::no_report:
      return "ended without a report from its sandbox (bwrap exit status " +
             std::to_string(end.code) + ")";
  }
  return "";
}

unsigned default_jobs() {
  // The CPUs this process may run on (taskset, cgroups' cpusets), not all
  // those online.
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

Runner::Runner(std::string candidate, std::string exec_path, unsigned jobs, const Limits& limits)
    : candidate_(std::move(candidate)),
      exec_path_(std::move(exec_path)),
      jobs_(jobs == 0 ? 1 : jobs),
      space_(std::make_unique<Space>()) {
  space_->limits = limits;
}

Runner::~Runner() {
  // No run is left: this process may be looked at again (a sanitizer's
  // leak check at exit needs it).
  space_.reset();
  ::prctl(PR_SET_DUMPABLE, 1);
}

const Limits& Runner::limits() const { return space_->limits; }
bool Runner::sandboxed() const { return space_->limits.sandbox; }
void Runner::set_deadline(double when) { space_->deadline = when; }
void Runner::share_jobs(int read_fd, int write_fd) {
  space_->token_read = read_fd;
  space_->token_write = write_fd;
  if (read_fd >= 0) ::fcntl(read_fd, F_SETFL, ::fcntl(read_fd, F_GETFL) | O_NONBLOCK);
}

bool Runner::prepare(const char* sub) {
  const std::string prefix = std::string(sub) + ": ";
  Space& s = *space_;
  s.launcher = find_launcher();
  if (s.launcher.empty()) {
    error(prefix + "cannot run candidates: the launcher ptsim-inspect-launch is not installed "
                   "beside ptsim-inspect");
    return false;
  }
  if (s.limits.sandbox) {
    s.bwrap = find_bwrap();
    if (s.bwrap.empty()) {
      error(prefix + "--sandbox needs bubblewrap (the bwrap command), which is not installed; "
                     "install it with: apt-get install bubblewrap");
      return false;
    }
    std::string why;
    if (!plan_sandbox(exec_path_, s.plan, why)) {
      error(prefix + "--sandbox: " + why);
      return false;
    }
    if (!s.plan.reference_copy.empty()) {
      s.refusal = "the candidate's directory holds a copy of the reference (" +
                  escaped(s.plan.reference_copy) + ")";
    }
  }
  // The runner ends whatever a run's processes leave behind, and nothing
  // it runs may read its descriptors or memory.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0 || ::prctl(PR_SET_DUMPABLE, 0) != 0) {
    error(prefix + "cannot set up the runner: " + std::strerror(errno));
    return false;
  }
  const std::string base = temp_base();
  std::string tmpl = base + "/ptsim-inspect.XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    const int err = errno;
    error(prefix + "cannot create a temporary directory in " + escaped(base) +
          (temp_base_from_env() ? " (TMPDIR)" : "") + ": " + std::strerror(err));
    return false;
  }
  s.root = tmpl;
  s.ptsim_dirs = s.root + "/ptsim";
  s.candidate_dirs = s.root + "/candidate";
  if (::mkdir(s.ptsim_dirs.c_str(), 0700) != 0 || ::mkdir(s.candidate_dirs.c_str(), 0700) != 0) {
    error(prefix + "cannot create a temporary directory: " + std::strerror(errno));
    return false;
  }
  if (!s.limits.sandbox) return true;
  // A first sandbox, in which the launcher only checks that the candidate
  // can be run there: bwrap's trouble shows now, not on every file.
  const std::string why = probe_sandbox(s.bwrap, s.plan, s.limits, exec_path_);
  if (why.empty()) return true;
  error(prefix + "--sandbox: " + why);
  return false;
}

}  // namespace ptsim::inspect
