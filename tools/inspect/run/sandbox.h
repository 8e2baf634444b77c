// The sandbox a candidate runs in: what of the file system it shows, how
// the reference is kept out of it, and bwrap's command line.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "run/run_options.h"

namespace ptsim::inspect {

// The user and group the candidate runs as inside the sandbox when
// ptsim-inspect runs as root (nobody, nogroup): as root, a process limit
// would not hold, and root's sockets and files would be within reach.
inline constexpr uid_t kSandboxUid = 65534;
inline constexpr gid_t kSandboxGid = 65534;

// Inside the sandbox: the launcher, the candidate's run directory (also its
// HOME) and the request file in it.
inline constexpr const char* kSandboxLauncher = "/run/ptsim-inspect-launch";
inline constexpr const char* kSandboxRunDir = "/tmp/run";

// The bwrap command on PATH, "" when there is none.
std::string find_bwrap();

// The launcher beside this program (ptsim-inspect-launch), "" when absent.
std::string find_launcher();

// What the sandbox shows a candidate, worked out once before any trial.
//  - The file system read-only, with a private /tmp (also the run
//    directory), /run and /dev/shm, bounded.
//  - The candidate's directory and the directories of PATH reachable as
//    outside, also where the sandbox's user could not reach them on the
//    way (a 0700 home, a directory under /tmp): such a directory is
//    replaced by an empty one into which what is needed is bound.
//  - The reference (this program, and any ptsim beside it or on PATH)
//    masked wherever it would be reachable.
struct SandboxPlan {
  bool as_nobody = false;             // ptsim-inspect is root: the candidate runs as nobody
  std::string launcher;               // the launcher's path outside
  std::vector<std::string> mounts;        // bwrap's arguments for the file system
  std::vector<std::string> mounts_in_tmp; // ... and those that come after the private /tmp
  std::vector<std::string> references;  // the reference's files, as found
  std::string reference_copy;         // a file of the candidate's directory that is one of them
};

// Works out the plan for a candidate at exec_path (absolute); false with
// why set when it cannot be made.
bool plan_sandbox(const std::string& exec_path, SandboxPlan& plan, std::string& why);

// bwrap's argv for one run: the launcher runs exec_path with argv under
// the limits (or, probe, only checks that it can be run); the request file
// is read from request_fd into the run directory.  serve: a sandbox kept
// for many runs, which its launcher is given one at a time (launch/protocol.h).
// workdir: a directory outside bound writable at its own path, the working
// directory and HOME in place of the run directory (a build's copy).
std::vector<std::string> sandbox_argv(const std::string& bwrap, const SandboxPlan& plan,
                                      const Limits& limits, uint64_t fsize, int request_fd,
                                      const std::string& exec_path,
                                      const std::vector<std::string>& argv, bool probe,
                                      bool serve = false, const std::string& workdir = "");

// The launcher's arguments before the candidate's: mode, user, limits.
std::vector<std::string> launcher_args(const std::string& launcher, const char* mode, uid_t uid,
                                       const Limits& limits, uint64_t fsize, bool sandboxed,
                                       const std::string& exec_path);

}  // namespace ptsim::inspect
