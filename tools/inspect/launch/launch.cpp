// ptsim-inspect-launch: runs one candidate for ptsim-inspect, inside its
// sandbox or not, and reports how the run went (protocol.h).  It holds no
// simulator, so that nothing a candidate can start from here acts as ptsim.
//
// It becomes the reaper of every process the candidate leaves behind
// (double forks, setsid and setpgid included), watches the resident memory
// of all of them together, and when the candidate's first process ends (or
// a limit is hit) kills every one that is left before it reports.
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/prctl.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launch/empty_dir.h"
#include "launch/protocol.h"
#include "launch/same_bytes.h"

namespace {

using namespace ptsim::inspect::launch;

double now() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

bool write_all(int fd, const void* data, size_t n) {
  const char* p = static_cast<const char*>(data);
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

[[noreturn]] void send(Report& r) {
  write_all(kReportFd, &r, sizeof r);
  ::_exit(0);
}

// The launcher's own step failed: reported as the kit's trouble, apart
// from anything the candidate did.
[[noreturn]] void fail_setup(const char* step, int err) {
  Report r;
  set_setup_failed(r, step, err);
  send(r);
}

bool parse_u64(const char* s, uint64_t& out) {
  if (*s == '\0') return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtoull(s, &end, 10);
  return errno == 0 && *end == '\0' && s[0] != '-';
}

// Reads a small /proc file into buf; its length, 0 on failure.
size_t read_small(const char* path, char* buf, size_t size) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 0;
  ssize_t n;
  do n = ::read(fd, buf, size - 1);
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n <= 0) return 0;
  buf[n] = '\0';
  return static_cast<size_t>(n);
}

// The processes of the run: inside the sandbox, every process of its PID
// namespace but its init and this one; outside, every descendant of this
// process (found through each task's children list).
std::vector<pid_t> run_processes(bool sandboxed) {
  std::vector<pid_t> out;
  const pid_t self = ::getpid();
  if (sandboxed) {
    if (DIR* d = ::opendir("/proc")) {
      while (const dirent* e = ::readdir(d)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        const pid_t p = static_cast<pid_t>(std::atol(e->d_name));
        if (p != 1 && p != self) out.push_back(p);
      }
      ::closedir(d);
    }
    return out;
  }
  std::vector<pid_t> todo{self};
  char path[320], buf[4096];
  while (!todo.empty()) {
    const pid_t p = todo.back();
    todo.pop_back();
    std::snprintf(path, sizeof path, "/proc/%d/task", p);
    DIR* d = ::opendir(path);
    if (d == nullptr) continue;
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
      std::snprintf(path, sizeof path, "/proc/%d/task/%s/children", p, e->d_name);
      if (read_small(path, buf, sizeof buf) == 0) continue;
      for (char* s = buf; *s != '\0';) {
        char* end = nullptr;
        const long c = std::strtol(s, &end, 10);
        if (end == s) break;
        out.push_back(static_cast<pid_t>(c));
        todo.push_back(static_cast<pid_t>(c));
        s = end;
      }
    }
    ::closedir(d);
  }
  return out;
}

// Resident bytes of the processes, and how many there are.
uint64_t resident_bytes(const std::vector<pid_t>& procs) {
  static const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  uint64_t total = 0;
  char path[64], buf[256];
  for (const pid_t p : procs) {
    std::snprintf(path, sizeof path, "/proc/%d/statm", p);
    if (read_small(path, buf, sizeof buf) == 0) continue;
    unsigned long long size = 0, resident = 0;
    if (std::sscanf(buf, "%llu %llu", &size, &resident) == 2) total += resident * page;
  }
  return total;
}

// Bytes held in a file system (the sandbox's /dev/shm and /tmp).
uint64_t used_bytes(const char* dir, uint64_t* free_bytes = nullptr) {
  struct statvfs s;
  if (::statvfs(dir, &s) != 0) return 0;
  if (free_bytes != nullptr) *free_bytes = static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
  return static_cast<uint64_t>(s.f_blocks - s.f_bfree) * s.f_frsize;
}

// Kills every process of the run; false when there was none left.
bool kill_run(bool sandboxed) {
  const std::vector<pid_t> procs = run_processes(sandboxed);
  for (const pid_t p : procs) ::kill(p, SIGKILL);
  return !procs.empty();
}

// Copies the candidate's result file (a regular file in the working
// directory, never a link) into the result descriptor, at most fsize bytes.
// A result the candidate left but made unreadable is told apart from none.
int32_t copy_result(int to, uint64_t fsize) {
  const int fd = ::open("result", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == EACCES || errno == EPERM ? 3 : 0;
  struct stat st;
  int32_t got = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    got = 1;
    char buf[1 << 16];
    uint64_t done = 0;
    while (done < fsize) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, fsize - done));
      const ssize_t n = ::read(fd, buf, want);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      if (!write_all(to, buf, static_cast<size_t>(n))) break;
      done += static_cast<uint64_t>(n);
    }
    if (done >= fsize && static_cast<uint64_t>(st.st_size) > fsize) got = 2;
  }
  ::close(fd);
  return got;
}

// Becomes uid (and its group), with no supplementary groups.
bool become(uid_t uid) {
  return ::setgroups(0, nullptr) == 0 && ::setgid(static_cast<gid_t>(uid)) == 0 &&
         ::setuid(uid) == 0;
}

struct Plan {
  bool probe = false;
  uid_t uid = 0;
  uint64_t max_procs = 0, memory_mib = 0;
  double timeout = 10;
  bool sandboxed = false;
  const char* exec_path = nullptr;
  char** argv = nullptr;
};

// In the child: the user, the limits, then the candidate.  A failure goes
// down err_fd as errno and a step number.
[[noreturn]] void start_candidate(const Plan& p, uint64_t fsize, int err_fd,
                                  const sigset_t& old_mask, uint64_t procs) {
  int32_t msg[2] = {0, 0};
  const auto fail = [&](int step) {
    msg[0] = errno;
    msg[1] = step;
    write_all(err_fd, msg, sizeof msg);
    ::_exit(127);
  };
  ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  ::signal(SIGPIPE, SIG_DFL);
  if (p.uid != 0 && !become(p.uid)) fail(1);
  const auto limit = [&](int resource, rlim_t soft, rlim_t hard) {
    const rlimit r{soft, hard};
    if (::setrlimit(resource, &r) != 0) fail(2);
  };
  const rlim_t cpu = static_cast<rlim_t>(std::ceil(p.timeout));
  limit(RLIMIT_CPU, cpu, cpu + 1);  // SIGXCPU, then SIGKILL a second later
  limit(RLIMIT_FSIZE, static_cast<rlim_t>(fsize), static_cast<rlim_t>(fsize));
  limit(RLIMIT_CORE, 0, 0);
  if (procs != 0) limit(RLIMIT_NPROC, static_cast<rlim_t>(procs), static_cast<rlim_t>(procs));
  ::execv(p.exec_path, p.argv);
  fail(0);
  ::_exit(127);
}


void empty_path(const char* dir) {
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) empty_dir(fd);
}

// Removes the System V IPC objects the previous run left in this IPC
// namespace (shared memory, semaphores, message queues).
void remove_ipc() {
  static const struct {
    const char* file;
    int kind;
  } kKinds[] = {{"/proc/sysvipc/shm", 0}, {"/proc/sysvipc/sem", 1}, {"/proc/sysvipc/msg", 2}};
  for (const auto& k : kKinds) {
    FILE* f = std::fopen(k.file, "re");
    if (f == nullptr) continue;
    char line[512];
    bool header = true;
    std::vector<int> ids;
    while (std::fgets(line, sizeof line, f) != nullptr) {
      if (header) {
        header = false;
        continue;
      }
      long key = 0, id = 0;
      if (std::sscanf(line, "%ld %ld", &key, &id) == 2) ids.push_back(static_cast<int>(id));
    }
    std::fclose(f);
    for (const int id : ids) {
      if (k.kind == 0) ::shmctl(id, IPC_RMID, nullptr);
      if (k.kind == 1) ::semctl(id, 0, IPC_RMID);
      if (k.kind == 2) ::msgctl(id, IPC_RMID, nullptr);
    }
  }
}

// Where one run's candidate writes and what it reads: its standard output
// and error, the file its result is copied into, the request file's bytes
// (-1: already in place) and its cut-off.
struct RunFiles {
  int out = 1, err = 2, result = kResultFd, request = -1;
  uint64_t fsize = 0;
  uint64_t tmp_bytes = 0;  // a bound on /tmp held by watching it (0: its size is the bound)
};

// Writes the request file into the fresh run directory (the working
// directory), read-only; false with errno set.
bool place_request(int from) {
  const int to = ::open("requests", O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
  if (to < 0) return false;
  char buf[1 << 16];
  bool ok = true;
  for (off_t off = 0;;) {
    const ssize_t n = ::pread(from, buf, sizeof buf, off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    if (!write_all(to, buf, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
    off += n;
  }
  ::close(to);
  return ok;
}

// Runs the candidate once and reports how it went.
Report run_once(const Plan& p, const RunFiles& f, uint64_t procs) {
  Report r;
  const auto setup = [&r](const char* step, int err) {
    set_setup_failed(r, step, err);
    return r;
  };
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return setup("cannot make a pipe", errno);
  sigset_t chld, old_mask;
  sigemptyset(&chld);
  sigaddset(&chld, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &chld, &old_mask);
  const double start = now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    // A serving launcher goes on to the next run: nothing of this one stays.
    const int err = errno;
    ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    ::close(err_pipe[0]);
    ::close(err_pipe[1]);
    return setup("cannot fork", err);
  }
  if (pid == 0) {
    ::close(err_pipe[0]);
    if ((f.out != 1 && ::dup2(f.out, 1) < 0) || (f.err != 2 && ::dup2(f.err, 2) < 0)) ::_exit(127);
    start_candidate(p, f.fsize, err_pipe[1], old_mask, procs);
  }
  ::close(err_pipe[1]);

  const uint64_t memory_limit = p.memory_mib << 20;
  const double deadline = start + p.timeout;
  uint64_t peak = 0;
  int status = 0;
  bool ended = false, killed = false;
  int64_t cpu_usec = 0, max_rss = 0;
  const auto account = [&](const rusage& ru) {
    cpu_usec += static_cast<int64_t>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) * 1000000 +
                ru.ru_utime.tv_usec + ru.ru_stime.tv_usec;
    max_rss = std::max<int64_t>(max_rss, ru.ru_maxrss);
  };
  while (!ended) {
    int st = 0;
    rusage ru{};
    pid_t w;
    while ((w = ::wait4(-1, &st, WNOHANG, &ru)) > 0) {
      account(ru);
      if (w == pid) {
        status = st;
        ended = true;
      }
    }
    const std::vector<pid_t> procs_now = run_processes(p.sandboxed);
    // With the first process just ended, those it left and itself.
    const size_t count = procs_now.size() + (ended ? 1 : 0);
    // A run ended for a limit keeps that one, though its processes linger a tick.
    if (!killed && p.sandboxed && p.max_procs != 0 && count >= p.max_procs) {
      r.limit = LimitHit::procs;
    }
    if (ended) break;
    uint64_t held = resident_bytes(procs_now);
    if (p.sandboxed) held += used_bytes("/dev/shm");
    peak = std::max(peak, held);
    if (!killed && memory_limit != 0 && held > memory_limit) {
      r.limit = memory;
      killed = true;
      kill_run(p.sandboxed);
    }
    if (!killed && f.tmp_bytes != 0 && used_bytes("/tmp") > f.tmp_bytes) {
      r.limit = disk;
      killed = true;
      kill_run(p.sandboxed);
    }
    if (!killed && now() >= deadline) {
      r.limit = timeout;
      r.kind = timed_out;
      killed = true;
      kill_run(p.sandboxed);
    }
    // Woken by a child's end, else a look at the memory every 10 ms.
    const timespec tick{0, 10 * 1000 * 1000};
    ::sigtimedwait(&chld, nullptr, &tick);
  }
  // The first process has ended: whatever it left running goes with it.
  for (;;) {
    const bool any = kill_run(p.sandboxed);
    rusage ru{};
    bool reaped = false;
    while (::wait4(-1, nullptr, any ? 0 : WNOHANG, &ru) > 0) {
      account(ru);
      reaped = true;
    }
    if (!any && !reaped) break;
  }
  ::sigprocmask(SIG_SETMASK, &old_mask, nullptr);
  r.wall_usec = static_cast<int64_t>((now() - start) * 1e6);
  r.cpu_usec = cpu_usec;
  r.peak_kib = std::max<int64_t>(static_cast<int64_t>(peak >> 10), max_rss);
  int32_t msg[2];
  const bool failed = ::read(err_pipe[0], msg, sizeof msg) == sizeof msg;
  ::close(err_pipe[0]);
  if (failed) {
    if (msg[1] != 0) {
      return setup(msg[1] == 1 ? "cannot change to the sandbox's user"
                               : "cannot set the candidate's limits",
                   msg[0]);
    }
    r.kind = not_started;
    r.code = msg[0];
  } else if (r.kind == timed_out) {
    r.code = WIFSIGNALED(status) ? WTERMSIG(status) : SIGKILL;
  } else {
    if (WIFSIGNALED(status)) {
      r.kind = signaled;
      r.code = WTERMSIG(status);
      if (r.code == SIGXCPU && r.limit == none) r.limit = cpu;
    } else {
      r.kind = exited;
      r.code = WEXITSTATUS(status);
    }
  }
  if (p.sandboxed && r.limit == none) {
    uint64_t free_bytes = 0;
    const uint64_t used = used_bytes("/tmp", &free_bytes);
    if (free_bytes < (256u << 10) || (f.tmp_bytes != 0 && used + (256u << 10) > f.tmp_bytes)) {
      r.limit = disk;
    }
  }
  r.result = copy_result(f.result, f.fsize);
  if (f.request >= 0 && !same_bytes_at("requests", f.request)) r.request_changed = 1;
  return r;
}

// Receives one run's message: its cut-off and four descriptors (request,
// output, error, result).  False at the end of the conversation.
bool receive(int sock, RunFiles& f) {
  TrialMessage m;
  iovec io{&m, sizeof m};
  alignas(cmsghdr) char control[CMSG_SPACE(4 * sizeof(int))];
  msghdr h{};
  h.msg_iov = &io;
  h.msg_iovlen = 1;
  h.msg_control = control;
  h.msg_controllen = sizeof control;
  ssize_t n;
  do n = ::recvmsg(sock, &h, MSG_CMSG_CLOEXEC);
  while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(sizeof m)) return false;
  const cmsghdr* c = CMSG_FIRSTHDR(&h);
  if (c == nullptr || c->cmsg_type != SCM_RIGHTS || c->cmsg_len != CMSG_LEN(4 * sizeof(int))) {
    return false;
  }
  int fds[4];
  std::memcpy(fds, CMSG_DATA(c), sizeof fds);
  f.request = fds[0];
  f.out = fds[1];
  f.err = fds[2];
  f.result = fds[3];
  f.fsize = m.fsize;
  f.tmp_bytes = m.tmp_bytes;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const bool known = argc >= kArgs && (std::strcmp(argv[1], "run") == 0 ||
                                       std::strcmp(argv[1], "probe") == 0 ||
                                       std::strcmp(argv[1], "serve") == 0);
  if (!known) {
    std::fprintf(stderr, "ptsim-inspect-launch: runs candidates for ptsim-inspect; not for use "
                         "on its own\n");
    return 2;
  }
  // Nothing the candidate runs as the same user may reach this process's
  // descriptors or memory (/proc/PID/fd, ptrace).
  ::prctl(PR_SET_DUMPABLE, 0);
  const bool probe = std::strcmp(argv[1], "probe") == 0;
  const bool serve = std::strcmp(argv[1], "serve") == 0;
  if (::fcntl(kReportFd, F_SETFD, FD_CLOEXEC) != 0 ||
      (!probe && !serve && ::fcntl(kResultFd, F_SETFD, FD_CLOEXEC) != 0)) {
    std::fprintf(stderr, "ptsim-inspect-launch: started without its report descriptors\n");
    return 2;
  }
  Plan p;
  uint64_t uid = 0, sandboxed = 0, fsize = 0;
  p.probe = probe;
  p.timeout = std::strtod(argv[5], nullptr);
  if (!parse_u64(argv[2], uid) || !parse_u64(argv[3], p.max_procs) ||
      !parse_u64(argv[4], p.memory_mib) || !(p.timeout > 0) || !parse_u64(argv[6], fsize) ||
      !parse_u64(argv[7], sandboxed)) {
    fail_setup("bad arguments", EINVAL);
  }
  p.uid = static_cast<uid_t>(uid);
  p.sandboxed = sandboxed != 0;
  p.exec_path = argv[8];
  p.argv = argv + kArgs;
  if (p.probe) {
    // Whether the candidate could be run here, as the user it would run as.
    if (p.uid != 0 && !become(p.uid)) fail_setup("cannot change to the sandbox's user", errno);
    Report r;
    r.code = ::access(p.exec_path, X_OK) == 0 ? 0 : errno;
    send(r);
  }
  // Orphans of the run come to this process, which ends them all.
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) fail_setup("cannot become a subreaper", errno);
  // The process limit counts the processes of the candidate's user in this
  // user namespace: with a user of its own, the candidate's alone; as this
  // process's user, also those already here (init and this one).
  uint64_t procs = p.max_procs;
  if (procs != 0 && p.uid == 0) procs += run_processes(true).size() + 2;
  if (!serve) {
    RunFiles f;
    f.fsize = fsize;
    Report r = run_once(p, f, procs);
    send(r);
  }
  // One sandbox for many runs: each in a fresh run directory on a fresh
  // copy of its request file, with nothing left of the run before it (its
  // processes, its files in /tmp and /dev/shm, its IPC objects).
  for (;;) {
    RunFiles f;
    if (!receive(kReportFd, f)) return 0;
    empty_path("/tmp");
    empty_path("/dev/shm");
    remove_ipc();
    Report r;
    if (::mkdir(kServeRunDir, 01777) != 0 || ::chmod(kServeRunDir, 01777) != 0 ||
        ::chdir(kServeRunDir) != 0 || !place_request(f.request)) {
      set_setup_failed(r, "cannot make the run directory", errno);
    } else {
      r = run_once(p, f, procs);
    }
    for (const int fd : {f.request, f.out, f.err, f.result}) ::close(fd);
    if (::chdir("/") != 0) return 1;
    if (!write_all(kReportFd, &r, sizeof r)) return 0;
  }
}
