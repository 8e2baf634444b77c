// Starting a side of a trial in a child process, and ending it with all of
// its session.
#pragma once

#include <signal.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "run/runner.h"

namespace ptsim::inspect {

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

// Forks and executes a plan; the child's pid, or -1 with errno set.  The
// read end of its report pipe, non-blocking, goes to report_read; the
// write end is placed at descriptor 3 when report_at_3.
pid_t start_child(ExecPlan& p, const std::vector<std::string>& words, Fd& report_read,
                  bool report_at_3);

// Kills a side's session and everything in it.
void kill_side(pid_t pid);

}  // namespace ptsim::inspect
