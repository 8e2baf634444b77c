// Running ptsim and a candidate on request files in child processes.
#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "entries.h"
#include "inspect.h"
#include "options.h"
#include "outputs.h"
#include "run_options.h"

namespace ptsim::inspect {

namespace {

// The path execvp would run: name itself when it holds a slash, otherwise
// the first executable file of that name in a directory of PATH (none: an
// empty path, which fails to execute with ENOENT as execvp would).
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
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(full.c_str(), X_OK) == 0) {
      return full;
    }
    if (colon == std::string_view::npos) return std::string();
    start = colon + 1;
  }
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
  write_all(fd, text);  // a status file that cannot be written reads as empty
  ::close(fd);
}

}  // namespace

double now_seconds() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

const char* output_name(Output o) {
  static const char* const kNames[kOutputs] = {"status", "result", "trace", "diagnostics"};
  return kNames[static_cast<int>(o)];
}

std::string side_file(const std::string& dir, bool candidate, Output o) {
  return dir + (candidate ? "/candidate." : "/expected.") + output_name(o);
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
    case RunEnd::not_started:
      return std::string("could not be started: ") + std::strerror(end.code);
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

Runner::Runner(std::string candidate, unsigned jobs, double timeout_seconds)
    : candidate_(std::move(candidate)),
      exec_path_(find_on_path(candidate_)),
      jobs_(jobs == 0 ? 1 : jobs),
      timeout_(timeout_seconds) {}

namespace {

// One call of Runner::run: the trials, the children running and the
// blocked signals.  The parent stays single-threaded: it sleeps in
// sigtimedwait until a child ends, a deadline passes or the user
// interrupts, with no signal handler at all.
class RunLoop {
 public:
  RunLoop(std::vector<Trial>& trials, const std::function<bool(size_t)>& done,
          const std::string& exec_path, const std::string& candidate, unsigned jobs,
          double timeout)
      : trials_(trials), done_(done), exec_path_(exec_path), candidate_(candidate),
        jobs_(jobs), timeout_(timeout), sides_left_(trials.size(), 0) {
    sigemptyset(&wait_set_);
    for (const int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&wait_set_, sig);
    ::sigprocmask(SIG_BLOCK, &wait_set_, &old_mask_);
    // A closed standard output must not kill the parent and leave the
    // process groups running: the write fails instead, and done() stops.
    old_pipe_ = ::signal(SIGPIPE, SIG_IGN);
  }
  ~RunLoop() {
    ::signal(SIGPIPE, old_pipe_);
    ::sigprocmask(SIG_SETMASK, &old_mask_, nullptr);
  }
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

  // Runs every trial; returns 0 or the interrupting signal.
  int run() {
    fill();
    while (!children_.empty()) {
      wait_for_event();
      kill_overdue();
      reap_ended();
    }
    return interrupted_;
  }

 private:
  // Starts trials until --jobs of them run.
  void fill() {
    while (interrupted_ == 0 && active_ < jobs_ && next_ < trials_.size()) start_trial(next_++);
  }

  // Starts both sides of trial i.
  void start_trial(size_t i) {
    ++active_;
    sides_left_[i] = 2;
    for (const bool candidate : {false, true}) {
      if (!start_side(i, candidate)) side_ended(i);
    }
  }

  // Forks and executes one side; false (with its RunEnd set) when it could
  // not even be forked.
  bool start_side(size_t i, bool candidate) {
    Trial& t = trials_[i];
    const std::string result = side_file(t.dir, candidate, Output::result);
    const std::string trace = side_file(t.dir, candidate, Output::trace);
    const std::string diag = side_file(t.dir, candidate, Output::diagnostics);
    std::vector<std::string> words;
    if (candidate) {
      words = {candidate_, t.request, result};
    } else {
      words = {"ptsim-inspect", kRunAsPtsim, t.request, result};
    }
    const std::string path = candidate ? exec_path_ : std::string("/proc/self/exe");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    RunEnd& end = candidate ? t.candidate : t.expected;
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      end = RunEnd{RunEnd::not_started, errno};
      return false;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      exec_side(path.c_str(), argv.data(), trace.c_str(), diag.c_str(), pipe_fds[1], &old_mask_);
    }
    const int fork_errno = errno;
    ::close(pipe_fds[1]);
    if (pid < 0) {
      end = RunEnd{RunEnd::not_started, fork_errno};
      ::close(pipe_fds[0]);
      return false;
    }
    ::setpgid(pid, pid);  // also here, so that a kill never races the child's own call
    children_.push_back(Child{pid, i, candidate, pipe_fds[0], now_seconds() + timeout_, false});
    return true;
  }

  // Counts one side of trial i as ended; when both are, writes their status
  // files and hands the trial on.
  void side_ended(size_t i) {
    if (--sides_left_[i] != 0) return;
    Trial& t = trials_[i];
    write_status_file(side_file(t.dir, false, Output::status), t.expected);
    write_status_file(side_file(t.dir, true, Output::status), t.candidate);
    --active_;
    if (!done_(i) && interrupted_ == 0) {
      interrupted_ = Runner::kStopped;
      for (const Child& c : children_) ::kill(-c.pid, SIGKILL);
    }
    fill();  // at once, not after the other trials that ended with this one
  }

  // Sleeps until a signal arrives or the nearest deadline passes; on an
  // interruption kills every group still running.
  void wait_for_event() {
    double nearest = children_.front().deadline;
    for (const Child& c : children_) nearest = std::min(nearest, c.deadline);
    const double wait = std::max(0.0, nearest - now_seconds());
    timespec ts;
    ts.tv_sec = static_cast<time_t>(wait);
    ts.tv_nsec = static_cast<long>((wait - std::floor(wait)) * 1e9);
    const int sig = ::sigtimedwait(&wait_set_, nullptr, &ts);
    if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
      interrupted_ = sig;
      for (const Child& c : children_) ::kill(-c.pid, SIGKILL);
    }
  }

  // Kills the groups whose time is up.
  void kill_overdue() {
    const double t = now_seconds();
    for (Child& c : children_) {
      if (!c.killed_for_time && t >= c.deadline) {
        c.killed_for_time = true;
        ::kill(-c.pid, SIGKILL);
      }
    }
  }

  // Reaps every child that has ended.  Its group is killed while the child
  // is still a zombie, so the group id cannot have been reused: anything it
  // left running in the background goes with it.
  void reap_ended() {
    for (;;) {
      siginfo_t info;
      info.si_pid = 0;
      if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
      const pid_t pid = info.si_pid;
      ::kill(-pid, SIGKILL);
      int st = 0;
      while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
      const auto it = std::find_if(children_.begin(), children_.end(),
                                   [pid](const Child& c) { return c.pid == pid; });
      if (it == children_.end()) continue;  // not one of ours
      const Child c = *it;
      children_.erase(it);
      Trial& t = trials_[c.trial];
      (c.candidate ? t.candidate : t.expected) = how_it_ended(c, st);
      ::close(c.exec_error_fd);
      if (interrupted_ == 0) side_ended(c.trial);
    }
  }

  // A reaped child's end, from its wait status and its exec error pipe.
  static RunEnd how_it_ended(const Child& c, int st) {
    int exec_errno = 0;
    if (::read(c.exec_error_fd, &exec_errno, sizeof exec_errno) == sizeof exec_errno) {
      return RunEnd{RunEnd::not_started, exec_errno};
    }
    if (c.killed_for_time) return RunEnd{RunEnd::timed_out, 0};
    if (WIFSIGNALED(st)) return RunEnd{RunEnd::signaled, WTERMSIG(st)};
    return RunEnd{RunEnd::exited, WEXITSTATUS(st)};
  }

  std::vector<Trial>& trials_;
  const std::function<bool(size_t)>& done_;
  const std::string& exec_path_;
  const std::string& candidate_;
  size_t jobs_;
  double timeout_;
  sigset_t wait_set_;
  sigset_t old_mask_;
  sighandler_t old_pipe_;
  std::vector<Child> children_;
  std::vector<int> sides_left_;
  size_t next_ = 0;
  size_t active_ = 0;
  int interrupted_ = 0;
};

}  // namespace

int Runner::run(std::vector<Trial>& trials, const std::function<bool(size_t)>& done) {
  RunLoop loop(trials, done, exec_path_, candidate_, jobs_, timeout_);
  return loop.run();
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

// The table of compare's and reduce's options: --jobs and --timeout, and
// those of accepted.
std::vector<Option> run_option_table(unsigned accepted, RunOptions& opt) {
  std::vector<Option> table{
      {"--jobs", true,
       [&opt](std::string_view value) {
         if (parse_jobs(value, opt.jobs)) return std::string();
         return "--jobs needs a whole number from 1, not " + quoted(value);
       }},
      {"--timeout", true, [&opt](std::string_view value) {
         if (parse_seconds(value, opt.timeout)) return std::string();
         return "--timeout needs a positive number of seconds, not " + quoted(value);
       }}};
  // A path option: a value, not empty.
  const auto path_option = [](std::string_view name, std::string& path) {
    return Option{name, true, [name, &path](std::string_view value) {
                        if (value.empty()) return std::string(name) + " needs a non-empty path";
                        path = std::string(value);
                        return std::string();
                      }};
  };
  if ((accepted & RunOptions::kKeep) != 0) table.push_back(path_option("--keep", opt.keep));
  if ((accepted & RunOptions::kJson) != 0) table.push_back(flag_option("--json", opt.json));
  if ((accepted & RunOptions::kOutput) != 0) table.push_back(path_option("--output", opt.output));
  return table;
}

}  // namespace

int scan_run_options(const std::vector<std::string_view>& args, const char* sub,
                     const char* help, const char* usage, unsigned accepted, RunOptions& opt,
                     std::vector<std::string_view>& operands) {
  const CommandLine cl{sub, help, usage, run_option_table(accepted, opt)};
  const int early = scan_command_line(args, cl, operands);
  if (early >= 0) return early;
  if (opt.jobs == 0) opt.jobs = default_jobs();
  return -1;
}

}  // namespace ptsim::inspect
