// The sandbox of a candidate's run: bwrap's command line, the rlimits, and
// the launcher that runs the candidate inside bwrap and reports its end.
#include "compare/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cli/inspect.h"
#include "compare/runner.h"

namespace ptsim::inspect {

namespace {

// The directory part of a path ("/" for a file at the root).
std::string dir_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool under_tmp(const std::string& path) { return path == "/tmp" || path.rfind("/tmp/", 0) == 0; }

}  // namespace

std::string find_bwrap() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr && *path != '\0' ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  for (;;) {
    const size_t colon = dirs.find(':', start);
    const std::string dir = dirs.substr(start, colon == std::string::npos ? colon : colon - start);
    if (!dir.empty() && dir[0] == '/') {
      const std::string full = dir + "/bwrap";
      struct stat st;
      if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
          ::access(full.c_str(), X_OK) == 0) {
        return full;
      }
    }
    if (colon == std::string::npos) return "";
    start = colon + 1;
  }
}

std::vector<std::string> sandbox_argv(const std::string& bwrap, const std::string& launcher,
                                      const std::string& run_dir, const Limits& limits,
                                      uint64_t fsize, const std::string& exec_path,
                                      const std::vector<std::string>& argv, bool probe) {
  const char* path = std::getenv("PATH");
  const char* lang = std::getenv("LANG");
  std::vector<std::string> a = {
      bwrap, "--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc",
      // A private /tmp, held small: the run directory is the place to write.
      "--size", std::to_string(64u << 20), "--tmpfs", "/tmp"};
  // What /tmp hides of the programs to run stays reachable, read-only.
  for (const std::string& p : {dir_of(exec_path), launcher}) {
    if (under_tmp(p)) a.insert(a.end(), {"--ro-bind", p, p});
  }
  a.insert(a.end(), {"--bind", run_dir, run_dir, "--chdir", run_dir,
                     "--unshare-user", "--unshare-pid", "--unshare-net", "--unshare-ipc",
                     "--unshare-uts", "--unshare-cgroup-try", "--die-with-parent",
                     "--new-session", "--clearenv",
                     "--setenv", "PATH", path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin",
                     "--setenv", "HOME", run_dir,
                     "--setenv", "LANG", lang != nullptr ? lang : "C",
                     "--", launcher, kRunSandboxed, probe ? "probe" : "run",
                     std::to_string(limits.max_procs), std::to_string(limits.memory_mib),
                     std::to_string(limits.timeout), std::to_string(fsize), exec_path});
  a.insert(a.end(), argv.begin(), argv.end());
  return a;
}

void set_limits(const Limits& limits, uint64_t fsize, uint64_t procs) {
  const auto set = [](int resource, rlim_t soft, rlim_t hard) {
    const rlimit r{soft, hard};
    ::setrlimit(resource, &r);
  };
  if (limits.memory_mib != 0) {
    const rlim_t as = static_cast<rlim_t>(limits.memory_mib) << 20;
    set(RLIMIT_AS, as, as);
  }
  // SIGXCPU at the soft limit, SIGKILL a second later.
  const rlim_t cpu = static_cast<rlim_t>(std::ceil(limits.timeout));
  set(RLIMIT_CPU, cpu, cpu + 1);
  set(RLIMIT_FSIZE, static_cast<rlim_t>(fsize), static_cast<rlim_t>(fsize));
  set(RLIMIT_CORE, 0, 0);
  if (procs != 0) set(RLIMIT_NPROC, static_cast<rlim_t>(procs), static_cast<rlim_t>(procs));
}

namespace {

void send_report(const SideReport& r) {
  write_all(kReportFd, std::string_view(reinterpret_cast<const char*>(&r), sizeof r));
}

// The processes of the sandbox so far: every one in its /proc.
uint64_t processes_here() {
  uint64_t n = 0;
  if (DIR* d = ::opendir("/proc")) {
    while (const dirent* e = ::readdir(d)) {
      if (e->d_name[0] >= '1' && e->d_name[0] <= '9') ++n;
    }
    ::closedir(d);
  }
  return n;
}

}  // namespace

// Inside bwrap: MODE MAX_PROCS MEMORY_MIB TIMEOUT FSIZE EXEC_PATH ARGV...
// The process limit is set here, where it counts the processes of this
// sandbox's user namespace only; those already there are added to it.
int run_sandboxed(int argc, char** argv) {
  if (argc < 8) return 2;
  ::fcntl(kReportFd, F_SETFD, FD_CLOEXEC);
  // The candidate, the same user here, must not reach this process's files
  // (its report descriptor) through /proc.
  ::prctl(PR_SET_DUMPABLE, 0);
  const std::string_view mode = argv[2];
  Limits limits;
  limits.max_procs = static_cast<unsigned>(std::strtoul(argv[3], nullptr, 10));
  limits.memory_mib = std::strtoull(argv[4], nullptr, 10);
  limits.timeout = std::strtod(argv[5], nullptr);
  const uint64_t fsize = std::strtoull(argv[6], nullptr, 10);
  const char* exec_path = argv[7];
  SideReport r;
  if (mode == "probe") {
    r.kind = RunEnd::exited;
    r.code = ::access(exec_path, X_OK) == 0 ? 0 : errno;
    send_report(r);
    return 0;
  }
  const uint64_t procs = processes_here() + limits.max_procs;
  int err_pipe[2];
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) return 2;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(err_pipe[0]);
    set_limits(limits, fsize, procs);
    ::execv(exec_path, argv + 8);
    const int err = errno;
    ssize_t ignored = ::write(err_pipe[1], &err, sizeof err);
    (void)ignored;
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  if (pid < 0) {
    r.kind = RunEnd::not_started;
    r.code = errno;
    send_report(r);
    return 0;
  }
  int st = 0;
  rusage ru{};
  while (::wait4(pid, &st, 0, &ru) < 0 && errno == EINTR) {
  }
  int exec_errno = 0;
  if (::read(err_pipe[0], &exec_errno, sizeof exec_errno) == sizeof exec_errno) {
    r.kind = RunEnd::not_started;
    r.code = exec_errno;
  } else if (WIFSIGNALED(st)) {
    r.kind = RunEnd::signaled;
    r.code = WTERMSIG(st);
  } else {
    r.kind = RunEnd::exited;
    r.code = WEXITSTATUS(st);
  }
  r.peak_kib = ru.ru_maxrss;
  send_report(r);
  return 0;
}

}  // namespace ptsim::inspect
