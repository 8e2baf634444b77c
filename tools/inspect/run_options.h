// The command line of compare and reduce.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ptsim::inspect {

inline constexpr const char* kCompareUsage =
    "Usage: ptsim-inspect compare [--jobs N] [--timeout SECONDS] [--keep DIR] [--json]\n"
    "                             CANDIDATE REQUEST_FILE...\n";
inline constexpr const char* kReduceUsage =
    "Usage: ptsim-inspect reduce [--jobs N] [--timeout SECONDS] [--output FILE]\n"
    "                            CANDIDATE REQUEST_FILE\n";

struct RunOptions {
  // The options a subcommand takes besides --jobs and --timeout.
  static constexpr unsigned kKeep = 1, kJson = 2, kOutput = 4;

  unsigned jobs = 0;       // 0 until set: then the number of CPUs
  double timeout = 10;     // seconds per file and side
  std::string keep;        // --keep DIR
  bool json = false;       // --json
  std::string output;      // --output FILE
  std::string candidate;   // the first operand
};

// Splits a subcommand's arguments into options and operands with
// scan_command_line, checking each value as it is read; --jobs defaults to
// the CPUs the process may run on.  Returns -1 when the subcommand goes on,
// otherwise the status it exits with (after printing help or a usage error).
int scan_run_options(const std::vector<std::string_view>& args, const char* sub,
                     const char* help, const char* usage, unsigned accepted, RunOptions& opt,
                     std::vector<std::string_view>& operands);

}  // namespace ptsim::inspect
