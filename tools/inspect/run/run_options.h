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

// The most seconds --timeout and the other seconds options take.
inline constexpr double kMaxTimeout = 1e6;

// The limit options --timeout, --memory, --max-procs, --disk and --sandbox
// with their help, in that order, for a subcommand's option table; after
// --sandbox, --help says what holds with and without the sandbox.
std::vector<Option> limit_options(Limits& limits);

struct RunOptions {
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

// The options every subcommand that runs candidates begins its table with:
// --jobs N, whose help the subcommand gives (what it runs N at a time),
// then the limits.
std::vector<Option> run_options(RunOptions& opt, std::string_view jobs_help);

// --strict, which judges undefined input a difference (compare's and grade's).
Option strict_option(RunOptions& opt);

// An option naming a path, kept in path; an empty value is refused.
Option path_option(std::string_view name, std::string_view arg, std::string_view help,
                   std::string& path);

// Splits a subcommand's arguments with scan_command_line, checking each
// value as it is read; --jobs defaults to the CPUs the process may run on.
// Returns -1 when the subcommand goes on, otherwise the status it exits
// with (after printing help or a usage error).
int scan_run_options(const std::vector<std::string_view>& args, const CommandLine& cl,
                     RunOptions& opt, std::vector<std::string_view>& operands);

// A positive number of seconds, such as 10 or 0.5 (at most 1e6), as
// --timeout takes it.
bool parse_seconds(std::string_view s, double& out);

// An option taking a number of seconds as parse_seconds reads it, such as
// hunt's --time and reduce's --time.
inline Option seconds_option(std::string_view name, std::string_view help, double& out) {
  return Option{name, "SECONDS", help, [name, &out](std::string_view value) {
                  if (parse_seconds(value, out)) return std::string();
                  return std::string(name) + " needs a positive number of seconds, not " +
                         quoted(value);
                }};
}

// The directories searched for programs when PATH is not set (inside the
// sandbox too).
inline constexpr const char* kDefaultPath = "/usr/local/bin:/usr/bin:/bin";

// The path at which the candidate is run: itself when it holds a slash,
// otherwise found on PATH.  Before any trial: "" after one error line
// (not found, not a regular file, not executable).
std::string resolve_candidate(const char* sub, const std::string& candidate);

}  // namespace ptsim::inspect
