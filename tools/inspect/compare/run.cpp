// Running ptsim and a candidate on request files in child processes: each
// side in a fresh directory of its own with a private copy of the request
// file, the candidate under limits (and with --sandbox, under bwrap), the
// outputs in unnamed files that neither side's paths lead to.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cli/inspect.h"
#include "cli/options.h"
#include "cli/signals.h"
#include "compare/files.h"
#include "compare/judge.h"
#include "compare/run_options.h"
#include "compare/runner.h"
#include "compare/sandbox.h"
#include "driver/driver.h"
#include "launch/protocol.h"
#include "replay/entries.h"

namespace ptsim::inspect {

namespace {

// The path execvp would run: name itself when it holds a slash, otherwise
// the first executable file of that name in a directory of PATH (none: an
// empty path).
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

// Copies all of from (read from its start) to to; false with errno set.
bool copy_from_start(int from, int to, uint64_t limit = UINT64_MAX) {
  char buf[1 << 16];
  uint64_t off = 0;
  while (off < limit) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, limit - off));
    const ssize_t n = ::pread(from, buf, want, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!write_all(to, std::string_view(buf, static_cast<size_t>(n)))) return false;
    off += static_cast<uint64_t>(n);
  }
  return true;
}

// True when the file at fd (read from its start) holds exactly the bytes of
// the file at ref.
bool same_bytes(int fd, int ref) {
  struct stat a, b;
  if (::fstat(fd, &a) != 0 || ::fstat(ref, &b) != 0 || a.st_size != b.st_size) return false;
  char x[1 << 15], y[1 << 15];
  for (off_t off = 0; off < b.st_size;) {
    const ssize_t n = ::pread(ref, y, sizeof y, off);
    if (n <= 0) return false;
    ssize_t got = 0;
    while (got < n) {
      const ssize_t m = ::pread(fd, x + got, static_cast<size_t>(n - got), off + got);
      if (m <= 0) return false;
      got += m;
    }
    if (std::memcmp(x, y, static_cast<size_t>(n)) != 0) return false;
    off += n;
  }
  return true;
}

uint64_t file_size(int fd) {
  struct stat st;
  return fd >= 0 && ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Makes an unnamed file unchangeable through any descriptor.
bool seal(int fd) {
  return ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
}

// Whether the file starts as something this machine's kernel runs: a
// script's #! line, or an ELF executable of this machine's kind.
bool runnable_format(const std::string& path) {
  unsigned char head[20] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return true;  // unreadable: the kernel's own refusal tells
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  if (n >= 2 && head[0] == '#' && head[1] == '!') return true;
  if (n < 20 || std::memcmp(head, "\x7f" "ELF", 4) != 0) return false;
  const unsigned lo = head[18], hi = head[19];
  const unsigned machine = head[5] == 1 ? lo | (hi << 8) : (lo << 8) | hi;
#if defined(__x86_64__)
  return machine == 62;   // EM_X86_64
#elif defined(__aarch64__)
  return machine == 183;  // EM_AARCH64
#else
  (void)machine;
  return true;
#endif
}

}  // namespace

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

Fd unnamed_file(const char* name) {
  return Fd(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
}

std::string kept_file_name(bool candidate, Output o) {
  return std::string(candidate ? "candidate." : "expected.") + output_name(o);
}

Fd private_copy(int fd) {
  Fd copy = unnamed_file("request");
  if (!copy) return copy;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fd();
    if (n == 0) break;
    if (!write_all(copy.get(), std::string_view(buf, static_cast<size_t>(n)))) return Fd();
  }
  if (!seal(copy.get())) return Fd();
  return copy;
}

Fd private_copy(std::string_view content) {
  Fd copy = unnamed_file("request");
  if (!copy || !write_all(copy.get(), content) || !seal(copy.get())) return Fd();
  return copy;
}

std::string Trial::output_path(bool candidate_side, Output o) const {
  if (o == Output::status) return "";
  const Fd& fd = outputs[candidate_side ? 1 : 0][static_cast<int>(o) - 1];
  return fd ? fd_path(fd.get()) : std::string();
}

std::string resolve_candidate(const char* sub, const std::string& candidate) {
  const std::string path = find_on_path(candidate);
  if (path.empty()) {
    error(std::string(sub) + ": the candidate is not found on PATH: " + escaped(candidate));
    return "";
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    file_error((std::string(sub) + ": cannot run the candidate").c_str(), path, errno);
    return "";
  }
  if (!S_ISREG(st.st_mode)) {
    error(std::string(sub) + ": the candidate is not a regular file: " + escaped(path));
    return "";
  }
  if (::access(path.c_str(), X_OK) != 0) {
    error(std::string(sub) + ": the candidate is not executable: " + escaped(path));
    return "";
  }
  // What the kernel cannot start fails every file alike: refused now.
  if (!runnable_format(path)) {
    error(std::string(sub) + ": the candidate is neither a program for this machine nor a " +
          "script that starts with #!: " + escaped(path));
    return "";
  }
  // It runs in a directory of its own: a relative path is made absolute.
  if (path[0] == '/') return path;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) {
    file_error((std::string(sub) + ": cannot run the candidate").c_str(), path, errno);
    return "";
  }
  return std::string(cwd) + "/" + path;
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

namespace {

// Removes everything in the directory open at fd, going down one level at
// a time with one descriptor, so that no depth of nesting exhausts them; a
// directory the candidate made unreadable is opened up first.  Symbolic
// links are removed, never followed.  Called when no process of the run is
// left, so nothing moves the tree meanwhile.
void empty_dir(int fd) {
  int depth = 0;
  for (;;) {
    bool went_down = false;
    if (DIR* d = ::fdopendir(::dup(fd))) {
      ::rewinddir(d);
      while (const dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (::unlinkat(fd, name, 0) == 0) continue;
        if (::unlinkat(fd, name, AT_REMOVEDIR) == 0 || (errno != ENOTEMPTY && errno != EEXIST &&
                                                        errno != EACCES && errno != EPERM)) {
          continue;
        }
        ::fchmodat(fd, name, 0700, 0);
        const int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0) continue;
        ::close(fd);
        fd = sub;
        ++depth;
        went_down = true;
        break;
      }
      ::closedir(d);
    }
    if (went_down) continue;
    if (depth == 0) break;
    // This level is empty: up again, where it is removed on the next pass.
    const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (up < 0) break;
    ::close(fd);
    fd = up;
    --depth;
  }
  ::close(fd);
}

}  // namespace

void remove_tree(const std::string& path) {
  if (path.empty() || ::unlink(path.c_str()) == 0) return;
  ::chmod(path.c_str(), 0700);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) empty_dir(fd);
  ::rmdir(path.c_str());
}

// The runner's private work space: a directory under $TMPDIR (or /tmp)
// holding ptsim's run directories and, apart, those of the candidate run
// without the sandbox; the launcher, and with --sandbox bwrap and the plan
// of the sandbox.
struct Runner::Space {
  Limits limits;
  std::string root, ptsim_dirs, candidate_dirs;
  std::string launcher, bwrap;
  SandboxPlan plan;
  std::string refusal;  // every candidate run is refused for this reason
  uint64_t next_dir = 0;
  double deadline = HUGE_VAL;  // run() stops at this time (now_seconds)

  ~Space() { remove_tree(root); }

  // A fresh run directory for one side; "" with errno set on failure.
  std::string make_dir(bool candidate) {
    const std::string dir =
        (candidate ? candidate_dirs : ptsim_dirs) + "/" + std::to_string(next_dir++);
    if (::mkdir(dir.c_str(), 0700) != 0) return "";
    return dir;
  }
};

namespace {

// What a child does between fork and exec, prepared before the fork.
struct ExecPlan {
  const char* path = nullptr;
  char* const* argv = nullptr;
  const char* dir = nullptr;
  int fds[5] = {-1, -1, -1, -1, -1};  // placed at 1, 2, 3, 4, 5 (-1: none)
  int report_fd = -1;                 // the pipe on which a failed start is told
  const sigset_t* mask = nullptr;
  // Into a user namespace of its own in which root and nobody are mapped
  // as outside, unable to make more: the sandbox of a root ptsim-inspect.
  bool own_userns = false;
  int sync_read = -1, sync_write = -1;  // the child's side of the mapping's handshake
};

// In the child: a session of its own (no controlling terminal), standard
// input from /dev/null, the planned descriptors in place, the run
// directory as working directory, then the program.  Only async-signal-safe
// calls; a failure goes down the report pipe as a launcher's report.
[[noreturn]] void exec_child(const ExecPlan& p) {
  ::setsid();
  ::signal(SIGPIPE, SIG_DFL);
  ::sigprocmask(SIG_SETMASK, p.mask, nullptr);
  int err = 0;
  const char* step = "cannot start";
  const int report = ::fcntl(p.report_fd, F_DUPFD_CLOEXEC, 20);
  int moved[5];
  for (int k = 0; k < 5; ++k) moved[k] = p.fds[k] < 0 ? -1 : ::fcntl(p.fds[k], F_DUPFD_CLOEXEC, 20);
  const int in = ::open("/dev/null", O_RDONLY);
  if (report < 0 || in < 0 || ::dup2(in, 0) < 0) err = errno;
  for (int k = 0; k < 5 && err == 0; ++k) {
    if (p.fds[k] >= 0 && (moved[k] < 0 || ::dup2(moved[k], k + 1) < 0)) err = errno;
  }
  if (err == 0 && ::chdir(p.dir) != 0) err = errno;
  if (err == 0 && p.own_userns) {
    char c = 0;
    if (::unshare(CLONE_NEWUSER) != 0 || ::write(p.sync_write, &c, 1) != 1 ||
        ::read(p.sync_read, &c, 1) != 1 || c != 'y') {
      err = errno != 0 ? errno : EPERM;
      step = "cannot make the sandbox's user namespace";
    } else {
      // No user namespace within it: nothing inside may mount anything.
      const int f = ::open("/proc/sys/user/max_user_namespaces", O_WRONLY | O_CLOEXEC);
      if (f < 0 || ::write(f, "0\n", 2) != 2) {
        err = errno;
        step = "cannot close the sandbox's user namespace to others";
      }
      if (f >= 0) ::close(f);
    }
  }
  if (err == 0) {
    ::execv(p.path, p.argv);
    err = errno;
  }
  launch::Report r;
  r.kind = launch::setup_failed;
  r.code = err;
  for (size_t i = 0; step[i] != '\0' && i + 1 < sizeof r.why; ++i) r.why[i] = step[i];
  ssize_t ignored = ::write(report >= 0 ? report : p.report_fd, &r, sizeof r);
  (void)ignored;
  ::_exit(127);
}

// Gives a child that made a user namespace of its own root and nobody in
// it, as outside; false when that failed (the child is then told to stop).
bool map_users(pid_t pid, int go) {
  bool ok = true;
  for (const char* file : {"uid_map", "gid_map"}) {
    const std::string path = "/proc/" + std::to_string(pid) + "/" + file;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    const std::string map = "0 0 1\n" + std::to_string(kSandboxUid) + " " +
                            std::to_string(kSandboxUid) + " 1\n";
    ok = ok && fd >= 0 && write_all(fd, map);
    if (fd >= 0) ::close(fd);
  }
  const char c = ok ? 'y' : 'n';
  ok = ::write(go, &c, 1) == 1 && ok;
  return ok;
}

// Forks and executes a plan; the child's pid, or -1 with errno set.  The
// read end of its report pipe, non-blocking, goes to report_read; the
// write end is placed at descriptor 3 when report_at_3.
pid_t start_child(ExecPlan& p, const std::vector<std::string>& words, Fd& report_read,
                  bool report_at_3) {
  std::vector<std::string> w = words;
  std::vector<char*> argv;
  for (std::string& s : w) argv.push_back(s.data());
  argv.push_back(nullptr);
  p.argv = argv.data();
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
  p.report_fd = pipe_fds[1];
  if (report_at_3) p.fds[2] = pipe_fds[1];
  int to_child[2] = {-1, -1}, from_child[2] = {-1, -1};
  if (p.own_userns && (::pipe2(to_child, O_CLOEXEC) != 0 || ::pipe2(from_child, O_CLOEXEC) != 0)) {
    const int err = errno;
    for (const int fd : {pipe_fds[0], pipe_fds[1], to_child[0], to_child[1], from_child[0],
                         from_child[1]}) {
      if (fd >= 0) ::close(fd);
    }
    errno = err;
    return -1;
  }
  p.sync_read = to_child[0];
  p.sync_write = from_child[1];
  const pid_t pid = ::fork();
  if (pid == 0) exec_child(p);
  int err = errno;
  if (p.own_userns) {
    ::close(to_child[0]);
    ::close(from_child[1]);
    char c;
    ssize_t n;
    do n = ::read(from_child[0], &c, 1);
    while (n < 0 && errno == EINTR);
    // The child made its namespace (else it reports why and ends).
    if (pid > 0 && n == 1) map_users(pid, to_child[1]);
    ::close(to_child[1]);
    ::close(from_child[0]);
  }
  ::close(pipe_fds[1]);
  ::fcntl(pipe_fds[0], F_SETFL, O_NONBLOCK);
  report_read.reset(pipe_fds[0]);
  errno = err;
  return pid;
}

// Kills a side's session and everything in it.
void kill_side(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);
}

// One running side of one trial.
struct Child {
  pid_t pid = -1;
  size_t trial = 0;
  bool candidate = false;
  Fd report;  // read end of its report pipe
  std::string dir;
  double started = 0;  // now_seconds() when it was started
  double deadline = 0;
  bool killed_for_time = false;
};

// How long past the timeout a launcher may take to end its run and report.
constexpr double kLauncherGrace = 2;

// One call of Runner::run: the trials, the children running and the
// blocked signals.  The parent stays single-threaded: it sleeps in
// sigtimedwait until a child ends, a deadline passes or the user
// interrupts, with no signal handler at all.
class RunLoop {
 public:
  RunLoop(std::vector<Trial>& trials, const std::function<bool(size_t)>& done,
          const std::string& exec_path, const std::string& candidate, unsigned jobs,
          Runner::Space& space)
      : trials_(trials), done_(done), exec_path_(exec_path), candidate_(candidate),
        jobs_(jobs), space_(space), limits_(space.limits) {
    sigemptyset(&wait_set_);
    for (const int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&wait_set_, sig);
    ::sigprocmask(SIG_BLOCK, &wait_set_, &old_mask_);
    // A closed standard output must not kill the parent and leave the
    // sides running: the write fails instead, and done() stops.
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
    // A signal noted since the last run (signals.h) stops this one unstarted.
    if (const int sig = pending_interrupt(); sig != 0) return sig;
    if (now_seconds() >= space_.deadline) return Runner::kOutOfTime;
    // Every request file is read before the first candidate runs, so that
    // none can change a file not yet read.
    for (Trial& t : trials_) load_request(t);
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

  // Reads trial i's request file into its private copy and starts ptsim.
  void start_trial(size_t i) {
    ++active_;
    Trial& t = trials_[i];
    t.seconds = now_seconds();  // until the trial ends: when it started
    if (!t.request && t.read_error == 0) {
      t.request = private_copy(t.content);
      if (!t.request) t.read_error = errno != 0 ? errno : EIO;
      std::string().swap(t.content);
    }
    if (t.read_error != 0 || !start_ptsim(i)) trial_ended(i);
  }

  // A request file given by path, read into the trial's bytes.
  static void load_request(Trial& t) {
    if (t.request || t.path.empty() || t.read_error != 0) return;
    const int fd = open_request_file(t.path.c_str());
    if (fd < 0) {
      t.read_error = errno != 0 ? errno : EIO;
      return;
    }
    std::string bytes;
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        t.read_error = errno;
        break;
      }
      if (n == 0) break;
      bytes.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    t.content = std::move(bytes);
    t.path.clear();
  }

  // ptsim on the private copy, its result and trace and diagnostics going
  // to unnamed files: /proc/self/fd/3 is the request file, 4 the result.
  bool start_ptsim(size_t i) {
    Trial& t = trials_[i];
    for (int k = 0; k < 3; ++k) {
      t.outputs[0][k] = unnamed_file("expected");
      if (!t.outputs[0][k]) return failed_start(t.expected, errno);
    }
    const std::string dir = space_.make_dir(false);
    if (dir.empty()) return failed_start(t.expected, errno);
    ExecPlan p;
    p.path = "/proc/self/exe";
    p.dir = dir.c_str();
    p.fds[0] = t.outputs[0][1].get();
    p.fds[1] = t.outputs[0][2].get();
    p.fds[2] = t.request.get();
    p.fds[3] = t.outputs[0][0].get();
    p.mask = &old_mask_;
    return spawn(i, false, p, {"ptsim-inspect", kRunAsPtsim, "/proc/self/fd/3", "/proc/self/fd/4"},
                 dir, false);
  }

  // The candidate, through the launcher, in its run directory with its own
  // read-only copy of the request file, its outputs cut off at ptsim's
  // longest plus the margin.  Without the sandbox the run directory is one
  // of the runner's; inside it, the sandbox's private one.
  bool start_candidate(size_t i) {
    Trial& t = trials_[i];
    if (!space_.refusal.empty()) {
      t.refused = space_.refusal;
      return false;
    }
    t.candidate_ran = true;
    for (int k = 0; k < 3; ++k) {
      t.outputs[1][k] = unnamed_file("candidate");
      if (!t.outputs[1][k]) return failed_start(t.candidate, errno);
    }
    t.cap = *std::max_element(t.expected_size, t.expected_size + 3) + kOutputMargin;
    ExecPlan p;
    p.fds[0] = t.outputs[1][1].get();
    p.fds[1] = t.outputs[1][2].get();
    p.fds[3] = t.outputs[1][0].get();
    p.mask = &old_mask_;
    if (limits_.sandbox) {
      const std::string request = std::string(kSandboxRunDir) + "/requests";
      const std::string result = std::string(kSandboxRunDir) + "/result";
      // bwrap reads the request file from its start: a descriptor of its own.
      const Fd request_copy(::open(t.request_path().c_str(), O_RDONLY | O_CLOEXEC));
      if (!request_copy) return failed_start(t.candidate, errno);
      p.path = space_.bwrap.c_str();
      p.dir = "/";
      p.fds[4] = request_copy.get();
      p.own_userns = space_.plan.as_nobody;
      return spawn(i, true, p,
                   sandbox_argv(space_.bwrap, space_.plan, limits_, t.cap, 5, exec_path_,
                                {candidate_, request, result}, false),
                   "", true);
    }
    const std::string dir = space_.make_dir(true);
    if (dir.empty()) return failed_start(t.candidate, errno);
    const std::string request = dir + "/requests", result = dir + "/result";
    const int copy =
        ::open(request.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
    const bool copied = copy >= 0 && copy_from_start(t.request.get(), copy);
    const int err = errno;
    if (copy >= 0) ::close(copy);
    if (!copied) {
      remove_tree(dir);
      return failed_start(t.candidate, err);
    }
    p.path = space_.launcher.c_str();
    p.dir = dir.c_str();
    std::vector<std::string> argv =
        launcher_args(space_.launcher, false, 0, limits_, t.cap, false, exec_path_);
    argv.insert(argv.end(), {candidate_, request, result});
    return spawn(i, true, p, argv, dir, true);
  }

  static bool failed_start(RunEnd& end, int err) {
    end = RunEnd{RunEnd::not_started, err};
    return false;
  }

  bool spawn(size_t i, bool candidate, ExecPlan& p, const std::vector<std::string>& words,
             const std::string& dir, bool report_at_3) {
    Child c;
    c.pid = start_child(p, words, c.report, report_at_3);
    if (c.pid < 0) {
      remove_tree(dir);
      return failed_start(candidate ? trials_[i].candidate : trials_[i].expected, errno);
    }
    c.trial = i;
    c.candidate = candidate;
    c.started = now_seconds();
    c.dir = dir;
    // The launcher keeps the candidate's time; this is for a launcher that
    // does not end.
    c.deadline = c.started + limits_.timeout + (candidate ? kLauncherGrace : 0);
    children_.push_back(std::move(c));
    return true;
  }

  // Trial i is over: handed on, then its files closed.
  void trial_ended(size_t i) {
    --active_;
    trials_[i].seconds = now_seconds() - trials_[i].seconds;
    if (interrupted_ == 0 && !done_(i)) {
      interrupted_ = Runner::kStopped;
      for (const Child& c : children_) kill_side(c.pid);
    }
    Trial& t = trials_[i];
    t.request.reset();
    for (auto& side : t.outputs) {
      for (Fd& fd : side) fd.reset();
    }
    fill();  // at once, not after the other trials that ended with this one
  }

  // ptsim has ended: its outputs are sealed and measured, then the
  // candidate runs.
  void ptsim_ended(size_t i) {
    Trial& t = trials_[i];
    for (int k = 0; k < 3; ++k) {
      seal(t.outputs[0][k].get());
      t.expected_size[k] = file_size(t.outputs[0][k].get());
    }
    if (t.expected.kind != RunEnd::exited || !start_candidate(i)) trial_ended(i);
  }

  // The candidate has ended: the launcher has copied its result (a regular
  // file only, at most the cut-off); without the sandbox, its copy of the
  // request file is checked and its directory removed.
  void candidate_ended(size_t i, const std::string& dir) {
    Trial& t = trials_[i];
    if (result_kind_ == 0 || result_kind_ == 3) t.outputs[1][0].reset();
    t.result_unreadable = result_kind_ == 3;
    for (int k = 0; k < 3; ++k) {
      t.cut[k] = t.outputs[1][k] && file_size(t.outputs[1][k].get()) >= t.cap;
    }
    // A cut output is what the verdict names first, whatever else the run hit.
    if (t.record.ran && (t.cut[0] || t.cut[1] || t.cut[2])) t.record.limit = Limit::output;
    if (!dir.empty()) {
      const std::string request = dir + "/requests";
      const int req = ::open(request.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      struct stat st;
      t.request_changed = req < 0 || ::fstat(req, &st) != 0 || !S_ISREG(st.st_mode) ||
                          !same_bytes(req, t.request.get());
      if (req >= 0) ::close(req);
    }
    trial_ended(i);
  }

  // Sleeps until a signal arrives or the nearest deadline passes; on an
  // interruption kills every side still running.
  void wait_for_event() {
    double nearest = space_.deadline;
    for (const Child& c : children_) nearest = std::min(nearest, c.deadline);
    const double wait = std::max(0.0, nearest - now_seconds());
    timespec ts;
    ts.tv_sec = static_cast<time_t>(wait);
    ts.tv_nsec = static_cast<long>((wait - std::floor(wait)) * 1e9);
    const int sig = ::sigtimedwait(&wait_set_, nullptr, &ts);
    if (sig == SIGINT || sig == SIGTERM || sig == SIGHUP) {
      interrupted_ = sig;
      for (const Child& c : children_) kill_side(c.pid);
    } else if (interrupted_ == 0 && now_seconds() >= space_.deadline) {
      interrupted_ = Runner::kOutOfTime;
      for (const Child& c : children_) kill_side(c.pid);
    }
  }

  // Kills the sides whose time is up.
  void kill_overdue() {
    const double t = now_seconds();
    for (Child& c : children_) {
      if (!c.killed_for_time && t >= c.deadline) {
        c.killed_for_time = true;
        kill_side(c.pid);
      }
    }
  }

  // Reaps every child that has ended.  Its session is killed while the
  // child is still a zombie, so its id cannot have been reused: anything
  // it left running in it goes with it.
  void reap_ended() {
    for (;;) {
      siginfo_t info;
      info.si_pid = 0;
      if (::waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
      const pid_t pid = info.si_pid;
      ::kill(-pid, SIGKILL);
      kill_strays(pid);
      int st = 0;
      rusage ru{};
      while (::wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {
      }
      const auto it = std::find_if(children_.begin(), children_.end(),
                                   [pid](const Child& c) { return c.pid == pid; });
      if (it == children_.end()) continue;  // not one of ours
      Child c = std::move(*it);
      children_.erase(it);
      Trial& t = trials_[c.trial];
      (c.candidate ? t.candidate : t.expected) = how_it_ended(c, st, ru, t);
      if (interrupted_ != 0) {
        remove_tree(c.dir);
        continue;
      }
      if (!c.candidate) {
        remove_tree(c.dir);
        ptsim_ended(c.trial);
      } else {
        candidate_ended(c.trial, c.dir);
        remove_tree(c.dir);
      }
    }
  }

  // Ends every child of this process that is none of the sides (but the
  // one just ended): what a killed launcher left behind comes here, as
  // this process is the reaper of its orphans.
  void kill_strays(pid_t ended) {
    char path[64], buf[4096];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/children", static_cast<int>(::getpid()));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return;
    buf[n] = '\0';
    for (char* s = buf; *s != '\0';) {
      char* end = nullptr;
      const long pid = std::strtol(s, &end, 10);
      if (end == s) break;
      s = end;
      if (pid == ended) continue;
      const bool ours = std::any_of(children_.begin(), children_.end(),
                                    [pid](const Child& c) { return c.pid == pid; });
      if (!ours) ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }

  // A reaped child's end, from its wait status and its report pipe: for
  // the candidate, the launcher's report (also the run's record).
  RunEnd how_it_ended(const Child& c, int st, const rusage& ru, Trial& t) {
    launch::Report r;
    const bool reported = ::read(c.report.get(), &r, sizeof r) == sizeof r;
    result_kind_ = 0;
    if (!c.candidate) {
      if (reported && r.kind == launch::setup_failed) return RunEnd{RunEnd::not_started, r.code};
      if (c.killed_for_time) return RunEnd{RunEnd::timed_out, 0};
      if (WIFSIGNALED(st)) return RunEnd{RunEnd::signaled, WTERMSIG(st)};
      return RunEnd{RunEnd::exited, WEXITSTATUS(st)};
    }
    RunRecord& rec = t.record;
    rec.ran = true;
    rec.wall_seconds = now_seconds() - c.started;
    rec.cpu_seconds =
        static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
        static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    rec.peak_kib = ru.ru_maxrss;
    if (c.killed_for_time) {
      rec.limit = Limit::timeout;
      rec.signaled = true;
      rec.code = SIGKILL;
      return RunEnd{RunEnd::timed_out, 0};
    }
    if (!reported || r.kind < launch::exited || r.kind > launch::setup_failed) {
      return RunEnd{RunEnd::no_report, WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st)};
    }
    if (r.kind == launch::setup_failed) {
      r.why[sizeof r.why - 1] = '\0';
      t.refused = std::string("ptsim-inspect could not run the candidate: ") + r.why + ": " +
                  std::strerror(r.code);
      return RunEnd{RunEnd::no_report, r.code};
    }
    result_kind_ = r.result;
    rec.wall_seconds = static_cast<double>(r.wall_usec) * 1e-6;
    rec.cpu_seconds = static_cast<double>(r.cpu_usec) * 1e-6;
    rec.peak_kib = r.peak_kib;
    t.peak_kib = r.peak_kib;
    static const Limit kHit[] = {Limit::none, Limit::timeout, Limit::cpu,
                                 Limit::memory, Limit::disk, Limit::procs};
    if (r.limit >= 0 && r.limit <= launch::procs) rec.limit = kHit[r.limit];
    switch (r.kind) {
      case launch::exited: rec.code = r.code; return RunEnd{RunEnd::exited, r.code};
      case launch::signaled:
        rec.signaled = true;
        rec.code = r.code;
        return RunEnd{RunEnd::signaled, r.code};
      case launch::timed_out:
        rec.signaled = true;
        rec.code = r.code;
        return RunEnd{RunEnd::timed_out, 0};
      default:
        rec.ran = false;
        if (limits_.sandbox) {
          t.refused = "the candidate could not start " + escaped(exec_path_) +
                      " inside the sandbox: " + std::strerror(r.code);
        }
        return RunEnd{RunEnd::not_started, r.code};
    }
  }

  std::vector<Trial>& trials_;
  const std::function<bool(size_t)>& done_;
  const std::string& exec_path_;
  const std::string& candidate_;
  size_t jobs_;
  Runner::Space& space_;
  const Limits& limits_;
  sigset_t wait_set_;
  sigset_t old_mask_;
  sighandler_t old_pipe_;
  std::vector<Child> children_;
  size_t next_ = 0;
  size_t active_ = 0;
  int interrupted_ = 0;
  int32_t result_kind_ = 0;  // the launcher's word on the result just reaped
};

}  // namespace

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
  const char* tmp = std::getenv("TMPDIR");
  const std::string base = tmp != nullptr && *tmp != '\0' ? tmp : "/tmp";
  std::string tmpl = base + "/ptsim-inspect.XXXXXX";
  if (::mkdtemp(tmpl.data()) == nullptr) {
    const int err = errno;
    error(prefix + "cannot create a temporary directory in " + escaped(base) +
          (tmp != nullptr && *tmp != '\0' ? " (TMPDIR)" : "") + ": " + std::strerror(err));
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
  Fd diag = unnamed_file("probe");
  if (!diag) {
    error(prefix + "cannot create a temporary file: " + std::strerror(errno));
    return false;
  }
  sigset_t mask;
  ::sigprocmask(SIG_SETMASK, nullptr, &mask);
  ExecPlan p;
  p.path = s.bwrap.c_str();
  p.dir = "/";
  p.fds[1] = diag.get();
  p.mask = &mask;
  p.own_userns = s.plan.as_nobody;
  Fd report;
  const pid_t pid = start_child(
      p, sandbox_argv(s.bwrap, s.plan, s.limits, 0, -1, exec_path_, {}, true), report, true);
  int st = 0;
  while (pid > 0 && ::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  launch::Report r;
  const bool reported = pid > 0 && ::read(report.get(), &r, sizeof r) == sizeof r;
  if (reported && r.kind == launch::exited && r.code == 0) return true;
  if (reported && r.kind == launch::exited) {
    error(prefix + "--sandbox: the candidate cannot be run inside the sandbox" +
          (s.plan.as_nobody ? " (as user nobody; its file must be readable and executable by others)"
                            : "") +
          ": " + escaped(exec_path_) + ": " + std::strerror(r.code));
    return false;
  }
  if (reported && r.kind == launch::setup_failed) {
    r.why[sizeof r.why - 1] = '\0';
    error(prefix + "--sandbox: " + r.why + ": " + std::strerror(r.code));
    return false;
  }
  std::string why(4096, '\0');
  const ssize_t got = ::pread(diag.get(), why.data(), why.size(), 0);
  why.resize(got > 0 ? static_cast<size_t>(got) : 0);
  if (const size_t nl = why.find('\n'); nl != std::string::npos) why.resize(nl);
  if (why.empty()) why = "no reason given";
  error(prefix + "--sandbox: bwrap cannot make a sandbox here: " + escaped(why));
  return false;
}

int Runner::run(std::vector<Trial>& trials, const std::function<bool(size_t)>& done) {
  RunLoop loop(trials, done, exec_path_, candidate_, jobs_, *space_);
  return loop.run();
}

namespace {

// A whole number from 1 to max.
template <typename T>
bool parse_count(std::string_view s, T& out, uint64_t max) {
  if (s.empty() || s.size() > 9) return false;
  uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v == 0 || v > max) return false;
  out = static_cast<T>(v);
  return true;
}

}  // namespace

// A positive number of seconds up to kMaxTimeout, written as a decimal
// number: digits with an optional fraction (10, 0.5, .5, 5.) and an
// optional exponent (1e3, 2.5E-1).
bool parse_seconds(std::string_view s, double& out) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  if (i != s.size()) return false;
  const std::string text(s);
  double v = std::strtod(text.c_str(), nullptr);
  if (!(v > 0 && v <= kMaxTimeout)) return false;
  out = v;
  return true;
}

std::vector<Option> limit_options(Limits& limits) {
  return {
      {"--timeout", true,
       [&limits](std::string_view value) {
         if (parse_seconds(value, limits.timeout)) return std::string();
         return "--timeout needs a positive number of seconds up to 1000000, not " +
                quoted(value);
       }},
      {"--memory", true,
       [&limits](std::string_view value) {
         if (parse_count(value, limits.memory_mib, 1u << 24)) return std::string();
         return "--memory needs a whole number of MiB from 1, not " + quoted(value);
       }},
      {"--disk", true,
       [&limits](std::string_view value) {
         if (parse_count(value, limits.disk_mib, 1u << 24)) return std::string();
         return "--disk needs a whole number of MiB from 1, not " + quoted(value);
       }},
      {"--max-procs", true,
       [&limits](std::string_view value) {
         if (parse_count(value, limits.max_procs, 100000)) return std::string();
         return "--max-procs needs a whole number from 1, not " + quoted(value);
       }},
      flag_option("--sandbox", limits.sandbox)};
}

namespace {

// The table of compare's and reduce's options: --jobs, the limits, and
// those of accepted.
std::vector<Option> run_option_table(unsigned accepted, RunOptions& opt) {
  std::vector<Option> table{
      {"--jobs", true,
       [&opt](std::string_view value) {
         if (parse_count(value, opt.jobs, 999999)) return std::string();
         return "--jobs needs a whole number from 1, not " + quoted(value);
       }}};
  for (Option& o : limit_options(opt.limits)) table.push_back(std::move(o));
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
  if ((accepted & RunOptions::kReports) != 0) {
    table.push_back(path_option("--junit", opt.junit));
    table.push_back(flag_option("--tap", opt.tap));
    table.push_back(flag_option("--brief", opt.brief));
    table.push_back(flag_option("--strict", opt.strict));
  }
  return table;
}

}  // namespace

int scan_run_options(const std::vector<std::string_view>& args, const char* sub,
                     const char* help, const char* usage, unsigned accepted, RunOptions& opt,
                     std::vector<std::string_view>& operands, std::vector<Option> extra) {
  CommandLine cl{sub, help, usage, run_option_table(accepted, opt)};
  for (Option& o : extra) cl.options.push_back(std::move(o));
  const int early = scan_command_line(args, cl, operands);
  if (early >= 0) return early;
  if (opt.jobs == 0) opt.jobs = default_jobs();
  return -1;
}

}  // namespace ptsim::inspect
