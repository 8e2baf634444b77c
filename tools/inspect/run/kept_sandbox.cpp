// Kept sandboxes and the first sandbox's probe (kept_sandbox.h).
#include "run/kept_sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/escape.h"
#include "base/inspect.h"
#include "run/child.h"
#include "run/fds.h"

namespace ptsim::inspect {

namespace {

// Hands a serving launcher one run: the message and its four descriptors.
bool send_run(int sock, const launch::TrialMessage& m, const int (&fds)[4]) {
  launch::TrialMessage copy = m;
  iovec io{&copy, sizeof copy};
  // The buffer is aligned as a cmsghdr because the CMSG macros read it as one. CMSG_SPACE counts
  // the trailing padding in the buffer's size; cmsg_len below takes CMSG_LEN, which leaves it out.
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof fds)] = {};
  msghdr h{};
  h.msg_iov = &io;
  h.msg_iovlen = 1;
  h.msg_control = control;
  h.msg_controllen = sizeof control;
  cmsghdr* c = CMSG_FIRSTHDR(&h);
  c->cmsg_level = SOL_SOCKET;
  c->cmsg_type = SCM_RIGHTS;
  c->cmsg_len = CMSG_LEN(sizeof fds);
  std::memcpy(CMSG_DATA(c), fds, sizeof fds);
  ssize_t n;
  // With MSG_NOSIGNAL a launcher that is gone gives EPIPE, a plain false here, rather than a
  // SIGPIPE.
  do n = ::sendmsg(sock, &h, MSG_NOSIGNAL);
  while (n < 0 && errno == EINTR);
  return n == static_cast<ssize_t>(sizeof copy);
}

}  // namespace

bool start_kept(KeptSandbox& v, const std::string& bwrap, const SandboxPlan& plan,
                const Limits& limits, const std::string& exec_path,
                const std::string& candidate, const sigset_t& mask) {
  int pair[2];
  // SOCK_SEQPACKET keeps message boundaries, so one send is one whole TrialMessage and one receive
  // one whole Report.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return false;
  Fd mine(pair[0]);
  // Closed here on return: once the sandbox dies no other end stays open, and a waiting recv
  // returns 0 instead of blocking.
  const Fd theirs(pair[1]);
  const Fd null(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  ExecPlan p;
  p.path = bwrap.c_str();
  p.dir = "/";
  p.fds[0] = null.get();
  p.fds[1] = null.get();
  // Index 2 lands at descriptor 3. That is why start_child gets report_at_3 false below: true
  // would put the report pipe in this slot, over the socket.
  p.fds[2] = theirs.get();
  p.mask = &mask;
  p.own_userns = plan.as_nobody;
  Fd report;
  const pid_t pid = start_child(
      p,
      sandbox_argv(bwrap, plan, limits, kKeptRoom, -1, exec_path,
                   {candidate, std::string(launch::kServeRunDir) + "/requests",
                    std::string(launch::kServeRunDir) + "/result"},
                   false, true),
      report, false);
  // v is untouched until the start has succeeded, so after a failure its slot still has pid -1 and
  // can be tried again.
  if (pid < 0) return false;
  v.pid = pid;
  v.sock = std::move(mine);
  v.busy = false;
  return true;
}

void end_kept(KeptSandbox& v) {
  v.sock.reset();
  // The guard matters: kill_side(-1) would signal process 1 and then, by kill(-1), every process
  // this one may signal. It also lets an already ended sandbox be passed again.
  if (v.pid > 0) {
    kill_side(v.pid);
    // Reaped here, so the run loop's waitid does not meet this pid later.
    while (::waitpid(v.pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  v.pid = -1;
  v.busy = false;
}

pid_t ask_kept(const KeptSandbox& v, const launch::TrialMessage& m, const int (&fds)[4],
               const sigset_t& mask, Fd& report_read) {
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t pid = ::fork();
  // The child has its own session, so that kill_side, which signals the group -pid, reaches it. It
  // never execs, and so leaves by _exit, without the parent's exit handlers or buffered output.
  if (pid == 0) {
    ::setsid();
    ::sigprocmask(SIG_SETMASK, &mask, nullptr);
    launch::Report r;
    if (!send_run(v.sock.get(), m, fds) ||
        ::recv(v.sock.get(), &r, sizeof r, 0) != static_cast<ssize_t>(sizeof r)) {
      ::_exit(1);  // no report: the runner ends this sandbox
    }
    ::_exit(write_all(report[1], std::string_view(reinterpret_cast<const char*>(&r), sizeof r))
                ? 0
                : 1);
  }
  // Kept because the closes below may change errno, which the caller reads after -1.
  const int err = errno;
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    errno = err;
    return -1;
  }
  ::fcntl(report[0], F_SETFL, O_NONBLOCK);
  report_read.reset(report[0]);
  return pid;
}

namespace {

// Gives every file under dir (links themselves, never followed) to the
// sandbox's user; false when one could not be given.
bool give_to_sandbox_user(const std::string& dir) {
  struct stat st;
  if (::lstat(dir.c_str(), &st) != 0) return false;
  if (::lchown(dir.c_str(), kSandboxUid, kSandboxGid) != 0) return false;
  // lstat describes a link itself, so a link to a directory returns here and the walk stays within
  // dir.
  if (!S_ISDIR(st.st_mode)) return true;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return false;
  bool ok = true;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    // The call stands before && ok so that the remaining entries are still given after one has
    // failed.
    ok = give_to_sandbox_user(dir + "/" + e->d_name) && ok;
  }
  ::closedir(d);
  return ok;
}

}  // namespace

pid_t start_in_sandbox(const std::string& dir, const std::string& command, const Limits& limits,
                       int log_fd, Fd& report_read, std::string& why) {
  const std::string bwrap = find_bwrap();
  if (bwrap.empty()) {
    why = "--sandbox needs bubblewrap (the bwrap command), which is not installed";
    return -1;
  }
  SandboxPlan plan;
  if (!plan_sandbox(dir + "/.", plan, why)) return -1;
  if (plan.as_nobody && !give_to_sandbox_user(dir)) {
    why = std::string("cannot give the copy to the sandbox's user: ") + std::strerror(errno);
    return -1;
  }
  // The launcher starts only with a result descriptor, though a build leaves none.
  const Fd result = unnamed_file("build-result");
  if (!result) {
    why = std::string("cannot create a temporary file: ") + std::strerror(errno);
    return -1;
  }
  ExecPlan p;
  p.path = bwrap.c_str();
  p.dir = "/";
  // Indexes 0 and 1 are standard output and error. Index 2 is left to start_child, which puts the
  // report pipe at descriptor 3, and index 3 makes the result descriptor 4.
  p.fds[0] = log_fd;
  p.fds[1] = log_fd;
  p.fds[3] = result.get();
  sigset_t mask;
  ::sigprocmask(SIG_SETMASK, nullptr, &mask);
  p.mask = &mask;
  p.own_userns = plan.as_nobody;
  const pid_t pid = start_child(p,
                                sandbox_argv(bwrap, plan, limits, kKeptRoom, -1, "/bin/sh",
                                             {"sh", "-c", command}, false, false, dir),
                                report_read, true);
  if (pid < 0) why = std::string("cannot start bwrap: ") + std::strerror(errno);
  return pid;
}

std::string probe_sandbox(const std::string& bwrap, const SandboxPlan& plan, const Limits& limits,
                          const std::string& exec_path) {
  Fd diag = unnamed_file("probe");
  if (!diag) return std::string("cannot create a temporary file: ") + std::strerror(errno);
  sigset_t mask;
  ::sigprocmask(SIG_SETMASK, nullptr, &mask);
  ExecPlan p;
  p.path = bwrap.c_str();
  p.dir = "/";
  p.fds[1] = diag.get();
  p.mask = &mask;
  p.own_userns = plan.as_nobody;
  Fd report;
  const pid_t pid = start_child(
      p, sandbox_argv(bwrap, plan, limits, 0, -1, exec_path, {}, true), report, true);
  int st = 0;
  // Waiting comes before reading: the report pipe is non-blocking, and a read before the child had
  // written would look like a missing report.
  while (pid > 0 && ::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  launch::Report r;
  const bool reported = pid > 0 && ::read(report.get(), &r, sizeof r) == sizeof r;
  if (reported && r.kind == launch::exited && r.code == 0) return "";
  // Here the code is an errno value: 13 (EACCES) ends the text with "Permission denied".
  if (reported && r.kind == launch::exited) {
    return std::string("the candidate cannot be run inside the sandbox") +
           (plan.as_nobody ? " (as user nobody; its file must be readable and executable by others)"
                           : "") +
           ": " + escaped(exec_path) + ": " + std::strerror(r.code);
  }
  if (reported && r.kind == launch::setup_failed) {
    r.why[sizeof r.why - 1] = '\0';
    return std::string(r.why) + ": " + std::strerror(r.code);
  }
  std::string why(4096, '\0');
  // pread from offset 0, since the child's descriptor shares this one's file offset, which its
  // writes have moved to the end.
  const ssize_t got = ::pread(diag.get(), why.data(), why.size(), 0);
  why.resize(got > 0 ? static_cast<size_t>(got) : 0);
  // Just the first line is kept, as the reason goes into a one-line error: "a\nb" becomes "a".
  if (const size_t nl = why.find('\n'); nl != std::string::npos) why.resize(nl);
  if (why.empty()) why = "no reason given";
  return "bwrap cannot make a sandbox here: " + escaped(why);
}

}  // namespace ptsim::inspect
