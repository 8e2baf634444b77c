// The command line of compare and reduce, and the limits every subcommand
// that runs candidates holds them to.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/escape.h"
#include "base/options.h"

namespace ptsim::inspect {

// The default of --memory: the resident memory of all a run's processes
// together, which a JVM, Go, Python or an AddressSanitizer build of a
// correct candidate stays well within (they reserve address space by
// terabytes, but touch little of it).
inline constexpr uint64_t kDefaultMemoryMib = 2048;
// The default of --disk: the bytes a sandboxed run may keep in its run
// directory and /tmp, beyond room for a result as long as ptsim's outputs.
inline constexpr uint64_t kDefaultDiskMib = 256;

// What a candidate's run is held to, with or without the sandbox.
struct Limits {
  double timeout = 10;        // wall-clock seconds per file and side, and the CPU seconds
  uint64_t memory_mib = kDefaultMemoryMib;  // resident memory of the run's processes together
  uint64_t disk_mib = kDefaultDiskMib;      // bytes in the run directory and /tmp (sandbox)
  unsigned max_procs = 64;    // processes of the candidate at once (inside the sandbox)
  bool sandbox = false;       // run the candidate under bwrap
};

// Bytes a candidate's result, trace or diagnostics may run past the longest
// of ptsim's three outputs before it is cut off: room for the lines shown
// around the first difference.
inline constexpr uint64_t kOutputMargin = 64 * 1024;

// The options lines of --help for the limits, shared by every subcommand
// that runs candidates.
inline constexpr double kMaxTimeout = 1e6;
inline constexpr const char* kLimitsHelp =
    "  --timeout SECONDS  kill a side's processes after SECONDS of wall-clock time\n"
    "                     per file (default 10; a decimal number such as 0.5 or\n"
    "                     1e3, at most 1000000); the candidate also gets SECONDS\n"
    "                     of CPU time per process (SIGXCPU)\n"
    "  --memory MIB       resident memory of all the candidate's processes together\n"
    "                     (with --sandbox, also what it keeps in /dev/shm); over it\n"
    "                     they are all killed (default 2048)\n"
    "  --max-procs N      processes the candidate may have at once (default 64); held\n"
    "                     only with --sandbox (without it, a process limit would count\n"
    "                     every process of the user, and none for root)\n"
    "  --disk MIB         with --sandbox, bytes the candidate may keep in its run\n"
    "                     directory and /tmp besides its result (default 256)\n"
    "  --sandbox          run the candidate under bubblewrap (bwrap): the file system\n"
    "                     read-only, a private /tmp (its run directory), /run and\n"
    "                     /dev/shm, no network, its own process namespace, only PATH,\n"
    "                     HOME and LANG in its environment, as user nobody when run\n"
    "                     as root; its own directory and PATH's reachable as outside;\n"
    "                     neither ptsim-inspect nor any ptsim on PATH reachable\n"
    "  Without --sandbox the candidate runs with your privileges and can damage your\n"
    "  files: use it for programs you trust, and --sandbox for anything else.\n"
    "  Always: each side runs in a fresh directory of its own with a read-only copy\n"
    "  of the request file; every process a run starts ends with it; a candidate\n"
    "  output longer than ptsim's could still match (plus 64 KiB) is cut off there.\n";

// --help of a subcommand that runs candidates: its usage, then help with
// kLimitsHelp in place of its %s.
std::string help_with_limits(const char* usage, const char* help);

// The limit options --timeout, --memory, --max-procs, --disk and --sandbox, for a
// subcommand's option table.
std::vector<Option> limit_options(Limits& limits);

struct RunOptions {
  // The options a subcommand takes besides --jobs and the limits.
  static constexpr unsigned kKeep = 1, kJson = 2, kOutput = 4;
  // The reports of verdicts (judge/reporters.h): --junit FILE, --tap, --brief,
  // and --strict, which counts undefined input as a difference.
  static constexpr unsigned kReports = 8;

  unsigned jobs = 0;       // 0 until set: then the number of CPUs
  Limits limits;
  std::string keep;        // --keep DIR
  bool json = false;       // --json
  std::string output;      // --output FILE
  std::string junit;       // --junit FILE
  bool tap = false;        // --tap
  bool brief = false;      // --brief
  bool strict = false;     // --strict
  std::string candidate;   // the first operand
};

// Splits a subcommand's arguments into options and operands with
// scan_command_line, checking each value as it is read; --jobs defaults to
// the CPUs the process may run on.  Returns -1 when the subcommand goes on,
// otherwise the status it exits with (after printing help or a usage error).
// The subcommand's own options beyond those, if any, come in extra.
int scan_run_options(const std::vector<std::string_view>& args, const char* sub,
                     const char* help, const char* usage, unsigned accepted, RunOptions& opt,
                     std::vector<std::string_view>& operands, std::vector<Option> extra = {});

// A positive number of seconds, such as 10 or 0.5 (at most 1e6), as
// --timeout takes it.
bool parse_seconds(std::string_view s, double& out);

// An option taking a number of seconds as parse_seconds reads it, such as
// hunt's --time and reduce's --time.
inline Option seconds_option(std::string_view name, double& out) {
  return Option{name, true, [name, &out](std::string_view value) {
                  if (parse_seconds(value, out)) return std::string();
                  return std::string(name) + " needs a positive number of seconds, not " +
                         quoted(value);
                }};
}

// The path at which the candidate is run: itself when it holds a slash,
// otherwise found on PATH.  Before any trial: "" after one error line
// (not found, not a regular file, not executable).
std::string resolve_candidate(const char* sub, const std::string& candidate);

}  // namespace ptsim::inspect
