// ptsim_timed: runs one program with its standard output and standard error
// sent to files, and reports its wall time and peak memory.
//
//   ptsim_timed STDOUT_FILE STDERR_FILE PROGRAM [ARG...]
//
// Both files are created (or truncated) by the child just before PROGRAM
// starts.  On success it prints one line to its own standard output:
//   <wall time in ns> <exit status of PROGRAM> <ru_maxrss of PROGRAM in KiB>
// The clock runs from just before the spawn to just after wait4 returns.
//
// bench/run.py times every run through this helper rather than from
// Python: a process started by Python inherits the interpreter's memory
// until it execs, and Linux counts that high-water mark in the child's
// ru_maxrss, so a child of Python never reports less than the
// interpreter's footprint (about 10 MiB).  This helper is small, so the
// peak it passes on is PROGRAM's own.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace {

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "Usage: %s STDOUT_FILE STDERR_FILE PROGRAM [ARG...]\n", argv[0]);
    return 2;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, argv[1], O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0644);

  const int64_t t0 = now_ns();
  pid_t pid = 0;
  const int err = posix_spawn(&pid, argv[3], &actions, nullptr, argv + 3, environ);
  if (err != 0) {
    std::fprintf(stderr, "ptsim_timed: cannot start %s: %s\n", argv[3], std::strerror(err));
    return 2;
  }
  int status = 0;
  rusage ru{};
  while (wait4(pid, &status, 0, &ru) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "ptsim_timed: wait4: %s\n", std::strerror(errno));
      return 2;
    }
  }
  const int64_t t1 = now_ns();
  posix_spawn_file_actions_destroy(&actions);

  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::printf("%lld %d %ld\n", static_cast<long long>(t1 - t0), code, ru.ru_maxrss);
  return 0;
}
