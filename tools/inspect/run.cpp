// Running ptsim and a candidate on request files in child processes.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "entries.h"
#include "inspect.h"
#include "outputs.h"
#include "run_options.h"

namespace ptsim::inspect {

namespace {

const char* const kSuffix[kOutputs] = {"status", "result", "trace", "diagnostics"};

// The path execvp would run: name itself when it holds a slash, otherwise
// the first executable file of that name in a directory of PATH.
std::string find_on_path(const std::string& name) {
  if (name.find('/') != std::string::npos || name.empty()) return name;
  const char* path = std::getenv("PATH");
  const std::string_view dirs = path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t colon = dirs.find(':', start);
    const std::string_view dir = dirs.substr(start, colon == std::string_view::npos
                                                        ? std::string_view::npos
                                                        : colon - start);
    std::string full(dir.empty() ? std::string_view(".") : dir);
    full += '/';
    full += name;
    struct stat st;
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(full.c_str(), X_OK) == 0) {
      return full;
    }
    if (colon == std::string_view::npos) return name;
    start = colon + 1;
  }
}

double now_seconds() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// One running side of one trial.
struct Child {
  pid_t pid = -1;
  size_t trial = 0;
  bool candidate = false;
  int exec_error_fd = -1;  // read end: the child writes errno here when exec fails
  double deadline = 0;
  bool killed_for_time = false;
};

// In the child: points standard input at /dev/null and standard output and
// error at the side's trace and diagnostics files, then runs argv.  Only
// async-signal-safe calls; on failure errno goes down error_fd.
[[noreturn]] void exec_side(const char* path, char* const* argv, const char* trace,
                            const char* diagnostics, int error_fd, const sigset_t* mask) {
  ::setpgid(0, 0);
  ::signal(SIGPIPE, SIG_DFL);
  ::sigprocmask(SIG_SETMASK, mask, nullptr);
  int err = 0;
  const int in = ::open("/dev/null", O_RDONLY);
  const int out = ::open(trace, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  const int dg = ::open(diagnostics, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (in < 0 || out < 0 || dg < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 ||
      ::dup2(dg, 2) < 0) {
    err = errno;
  } else {
    ::close(in);
    ::close(out);
    ::close(dg);
    ::execv(path, argv);
    err = errno;
  }
  ssize_t ignored = ::write(error_fd, &err, sizeof err);
  (void)ignored;
  ::_exit(127);
}

// Writes the text of a side's status file: the exit status, or how it ended.
void write_status_file(const std::string& path, const RunEnd& end) {
  std::string text;
  switch (end.kind) {
    case RunEnd::exited: text = std::to_string(end.code); break;
    case RunEnd::signaled: text = "signal " + std::to_string(end.code); break;
    case RunEnd::timed_out: text = "timeout"; break;
    case RunEnd::not_started: text = std::string("not started: ") + std::strerror(end.code); break;
  }
  text += '\n';
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return;
  ssize_t ignored = ::write(fd, text.data(), text.size());
  (void)ignored;
  ::close(fd);
}

}  // namespace

const char* output_name(Output o) {
  static const char* const kNames[kOutputs] = {"status", "result", "trace", "diagnostics"};
  return kNames[static_cast<int>(o)];
}

std::string side_file(const std::string& dir, bool candidate, Output o) {
  return dir + (candidate ? "/candidate." : "/expected.") + kSuffix[static_cast<int>(o)];
}

std::string describe_end(const RunEnd& end, double timeout_seconds) {
  switch (end.kind) {
    case RunEnd::exited: return "exit status " + std::to_string(end.code);
    case RunEnd::signaled: {
      const char* abbrev = sigabbrev_np(end.code);
      return "was killed by signal " + std::to_string(end.code) +
             (abbrev != nullptr ? std::string(" (SIG") + abbrev + ")" : std::string());
    }
    case RunEnd::timed_out: {
      char buf[32];
      std::snprintf(buf, sizeof buf, "%g", timeout_seconds);
      return std::string("ran past the timeout (") + buf + " s): its process group was killed";
    }
    case RunEnd::not_started: return std::string("could not be started: ") + std::strerror(end.code);
  }
  return "";
}

unsigned default_jobs() {
  const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 1;
}

Runner::Runner(std::string candidate, unsigned jobs, double timeout_seconds)
    : candidate_(std::move(candidate)),
      exec_path_(find_on_path(candidate_)),
      jobs_(jobs == 0 ? 1 : jobs),
      timeout_(timeout_seconds) {}

int Runner::run(std::vector<Trial>& trials, const std::function<void(size_t)>& done) {
  // SIGCHLD and the signals that stop the run are taken from a blocked set
  // with sigtimedwait: the loop sleeps until a child ends, a deadline
  // passes or the user interrupts, with no signal handler at all.
  sigset_t wait_set, old_mask;
  sigemptyset(&wait_set);
  for (const int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&wait_set, sig);
  ::sigprocmask(SIG_BLOCK, &wait_set, &old_mask);

  std::vector<Child> children;
  std::vector<int> sides_left(trials.size(), 0);
  size_t next = 0;
  size_t active = 0;
  int interrupted = 0;

  auto start_side = [&](size_t i, bool candidate) {
    Trial& t = trials[i];
    const std::string result = side_file(t.dir, candidate, Output::result);
    const std::string trace = side_file(t.dir, candidate, Output::trace);
    const std::string diag = side_file(t.dir, candidate, Output::diagnostics);
    std::vector<std::string> words;
    std::string path;
    if (candidate) {
      path = exec_path_;
      words = {candidate_, t.request, result};
    } else {
      path = "/proc/self/exe";
      words = {"ptsim-inspect", kRunAsPtsim, t.request, result};
    }
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    int pipe_fds[2];
    RunEnd& end = candidate ? t.candidate : t.expected;
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      end = RunEnd{RunEnd::not_started, errno};
      return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      exec_side(path.c_str(), argv.data(), trace.c_str(), diag.c_str(), pipe_fds[1], &old_mask);
    }
    ::close(pipe_fds[1]);
    if (pid < 0) {
      end = RunEnd{RunEnd::not_started, errno};
      ::close(pipe_fds[0]);
      return false;
    }
    ::setpgid(pid, pid);  // also here, so that a kill never races the child's own call
    Child c;
    c.pid = pid;
    c.trial = i;
    c.candidate = candidate;
    c.exec_error_fd = pipe_fds[0];
    c.deadline = now_seconds() + timeout_;
    children.push_back(c);
    return true;
  };

  auto side_ended = [&](size_t i) {
    if (--sides_left[i] == 0) {
      Trial& t = trials[i];
      write_status_file(side_file(t.dir, false, Output::status), t.expected);
      write_status_file(side_file(t.dir, true, Output::status), t.candidate);
      --active;
      done(i);
    }
  };

  for (;;) {
    while (interrupted == 0 && active < jobs_ && next < trials.size()) {
      const size_t i = next++;
      ++active;
      sides_left[i] = 2;
      for (const bool candidate : {false, true}) {
        if (!start_side(i, candidate)) side_ended(i);
      }
    }
    if (children.empty()) break;

    // Sleep until a child ends, the nearest deadline or an interruption.
    double nearest = children.front().deadline;
    for (const Child& c : children) nearest = std::min(nearest, c.deadline);
    const double wait = std::max(0.0, nearest - now_seconds());
    timespec ts;
    ts.tv_sec = static_cast<time_t>(wait);
    ts.tv_nsec = static_cast<long>((wait - std::floor(wait)) * 1e9);
    const int sig = ::sigtimedwait(&wait_set, nullptr, &ts);
    if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
      interrupted = sig;
      for (const Child& c : children) ::kill(-c.pid, SIGKILL);
    }

    // Kill the groups whose time is up.
    const double t_now = now_seconds();
    for (Child& c : children) {
      if (!c.killed_for_time && t_now >= c.deadline) {
        c.killed_for_time = true;
        ::kill(-c.pid, SIGKILL);
      }
    }

    // Reap every child that has ended.  Its group is killed while the child
    // is still a zombie, so the group id cannot have been reused: anything
    // it left running in the background goes with it.
    for (;;) {
      siginfo_t info;
      info.si_pid = 0;
      if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) break;
      const pid_t pid = info.si_pid;
      ::kill(-pid, SIGKILL);
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      size_t k = 0;
      while (k < children.size() && children[k].pid != pid) ++k;
      if (k == children.size()) continue;  // not one of ours
      const Child c = children[k];
      children.erase(children.begin() + static_cast<std::ptrdiff_t>(k));
      Trial& t = trials[c.trial];
      RunEnd& end = c.candidate ? t.candidate : t.expected;
      int exec_errno = 0;
      if (::read(c.exec_error_fd, &exec_errno, sizeof exec_errno) == sizeof exec_errno) {
        end = RunEnd{RunEnd::not_started, exec_errno};
      } else if (c.killed_for_time) {
        end = RunEnd{RunEnd::timed_out, 0};
      } else if (WIFSIGNALED(st)) {
        end = RunEnd{RunEnd::signaled, WTERMSIG(st)};
      } else {
        end = RunEnd{RunEnd::exited, WEXITSTATUS(st)};
      }
      ::close(c.exec_error_fd);
      if (interrupted == 0) {
        side_ended(c.trial);
      }
    }
  }
  ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  return interrupted;
}

WorkDir::WorkDir() {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                     "/ptsim-inspect.XXXXXX";
  if (::mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

WorkDir::~WorkDir() {
  if (path_.empty()) return;
  // One level of subdirectories: the work directories of the trials.
  if (DIR* d = ::opendir(path_.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      const std::string sub = path_ + "/" + name;
      struct stat st;
      if (::lstat(sub.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        remove_dir(sub);
      } else {
        ::unlink(sub.c_str());
      }
    }
    ::closedir(d);
  }
  ::rmdir(path_.c_str());
}

void remove_dir(const std::string& dir) {
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") ::unlink((dir + "/" + name).c_str());
    }
    ::closedir(d);
  }
  ::rmdir(dir.c_str());
}

namespace {

// A whole number of jobs, 1 or more.
bool parse_jobs(std::string_view s, unsigned& out) {
  if (s.empty() || s.size() > 6) return false;
  unsigned v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<unsigned>(c - '0');
  }
  out = v;
  return v != 0;
}

// A positive number of seconds, such as 10 or 0.5.
bool parse_seconds(std::string_view s, double& out) {
  if (s.empty() || s.size() > 20 || s.find_first_not_of("0123456789.") != std::string_view::npos) {
    return false;
  }
  const std::string text(s);
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return end == text.c_str() + text.size() && out > 0 && out <= 1e6;
}

}  // namespace

int scan_run_options(const std::vector<std::string_view>& args, const char* sub,
                     const char* help, const char* usage, unsigned accepted, RunOptions& opt,
                     std::vector<std::string_view>& operands) {
  const std::string prefix = std::string(sub) + ": ";
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (options_done || a == "-" || a.empty() || a[0] != '-') {
      operands.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    if (a == "--help" || a == "-h") return emit(help) ? kStatusOk : kStatusTrouble;
    if (a == "--json" && (accepted & RunOptions::kJson) != 0) {
      opt.json = true;
      continue;
    }
    const size_t eq = a.find('=');
    const std::string_view name = a.substr(0, eq);
    const bool takes_value = name == "--jobs" || name == "--timeout" ||
                             (name == "--keep" && (accepted & RunOptions::kKeep) != 0) ||
                             (name == "--output" && (accepted & RunOptions::kOutput) != 0);
    if (!takes_value) return usage_error(prefix + "unknown option: " + quoted(a), usage);
    std::string_view value;
    if (eq != std::string_view::npos) {
      value = a.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      value = args[++i];
    } else {
      return usage_error(prefix + std::string(name) + " needs a value", usage);
    }
    if (name == "--jobs" && !parse_jobs(value, opt.jobs)) {
      return usage_error(prefix + "--jobs needs a whole number from 1, not " + quoted(value),
                         usage);
    }
    if (name == "--timeout" && !parse_seconds(value, opt.timeout)) {
      return usage_error(prefix + "--timeout needs a positive number of seconds, not " +
                             quoted(value),
                         usage);
    }
    if ((name == "--keep" || name == "--output") && value.empty()) {
      return usage_error(prefix + std::string(name) + " needs a non-empty path", usage);
    }
    if (name == "--keep") opt.keep = std::string(value);
    if (name == "--output") opt.output = std::string(value);
  }
  if (opt.jobs == 0) opt.jobs = default_jobs();
  return -1;
}

}  // namespace ptsim::inspect
