// The sandbox and the limits a candidate runs under: bwrap's command line,
// the rlimits, and the launcher that runs the candidate inside bwrap.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "compare/run_options.h"

namespace ptsim::inspect {

// The hidden entry points of the sandbox, run inside it: argv as main's.
int run_sandboxed(int argc, char** argv);
inline constexpr const char* kRunSandboxed = "--internal-run-sandboxed";

// How a watched run ended, as the process that saw it tells the runner
// through a pipe: the kind and code of a RunEnd, and the peak resident
// memory of the process and the children it waited for.
struct SideReport {
  int32_t kind = 0;
  int32_t code = 0;
  int64_t peak_kib = 0;
};

// The descriptor on which the launcher inside the sandbox writes its report.
inline constexpr int kReportFd = 3;

// The user and group the candidate runs as inside the sandbox when
// ptsim-inspect runs as root (nobody, nogroup): as root, a process limit
// would not hold, in a user namespace or not.
inline constexpr uid_t kSandboxUid = 65534;
inline constexpr gid_t kSandboxGid = 65534;

// The bwrap command on PATH, "" when there is none.
std::string find_bwrap();

// bwrap's argv for one candidate run: run_dir is its working directory and
// the only place it may write; inside, this program (launcher) runs
// exec_path with argv under the limits, or (probe) only checks that
// exec_path can be run there.
std::vector<std::string> sandbox_argv(const std::string& bwrap, const std::string& launcher,
                                      const std::string& run_dir, const Limits& limits,
                                      uint64_t fsize, const std::string& exec_path,
                                      const std::vector<std::string>& argv, bool probe);

// In a child about to execute a candidate: its address space, CPU time,
// file size and (when procs is not 0) process limits, and no core dumps.
// Only async-signal-safe calls.
void set_limits(const Limits& limits, uint64_t fsize, uint64_t procs);

}  // namespace ptsim::inspect
