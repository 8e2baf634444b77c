// The child processes of a run: what a child does between fork and exec
// (its session, descriptors, directory and, for a root sandbox, its user
// namespace), and how the parent starts and kills it.
#include "run/child.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "base/inspect.h"
#include "launch/protocol.h"
#include "run/sandbox.h"

namespace ptsim::inspect {

namespace {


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
  launch::set_setup_failed(r, step, err);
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

}  // namespace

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

}  // namespace ptsim::inspect
