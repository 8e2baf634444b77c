// ptsim-inspect: shows ptsim's page tables after any request line, and finds
// the first request whose block differs between two result files.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "entries.h"
#include "inspect.h"
#include "outputs.h"
#include "replay.h"

namespace ptsim::inspect {

// Flushes on each call so that a failed write, such as on a full disk, shows up here and can still
// become the exit status. Left in stdio's buffer, the text could fail at exit, after main has
// already chosen success.
bool emit(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
      std::fflush(stdout) != 0) {
    // Saved first because building the message may allocate and change errno.
    const int err = errno;
    error(std::string("cannot write to standard output: ") + std::strerror(err));
    return false;
  }
  return true;
}

void error(const std::string& message) { std::fprintf(stderr, "ERROR: %s\n", message.c_str()); }

// Hands back kStatusTrouble so that a caller can report and leave in one return statement. Both
// texts go to stderr, which keeps standard output for results.
int usage_error(const std::string& message, const char* usage) {
  error(message);
  std::fputs(usage, stderr);
  return kStatusTrouble;
}

// Returns -1 when the subcommand should go on, otherwise the exit status it must return at once.
// With flag "--json", the arguments --json -- -x set *flag_set and leave -x as the one operand.
// The operands are views, so the argument text must outlive them.
int scan_options(const std::vector<std::string_view>& args, const char* sub,
                 const char* help, const char* usage, std::string_view flag,
                 bool* flag_set, std::vector<std::string_view>& operands) {
  bool options_done = false;
  for (const std::string_view a : args) {
    // A lone "-" and an empty argument count as operands. The empty test must come before a[0],
    // which an empty view does not have.
    if (options_done || a == "-" || a.empty() || a[0] != '-') {
      operands.push_back(a);
    } else if (a == "--") {
      options_done = true;
    } else if (a == "--help" || a == "-h") {
      // Help ends the scan at once, so bad options after it go unreported, while one before it is
      // reported instead.
      return emit(help) ? kStatusOk : kStatusTrouble;
    } else if (!flag.empty() && a == flag) {
      *flag_set = true;
    } else {
      return usage_error(std::string(sub) + ": unknown option: " + quoted(a), usage);
    }
  }
  return -1;
}

// Takes the error number as an argument, so callers can save errno before other calls overwrite
// it.
void file_error(const char* what, std::string_view path, int err) {
  error(std::string(what) + ": " + std::string(path) + ": " + std::strerror(err));
}

}  // namespace ptsim::inspect

namespace {

constexpr const char* kHelp =
    "Usage: ptsim-inspect state [--json] REQUEST_FILE [LINE]\n"
    "       ptsim-inspect diff REQUEST_FILE EXPECTED_RESULT ACTUAL_RESULT\n"
    "       ptsim-inspect compare [OPTIONS] CANDIDATE REQUEST_FILE...\n"
    "       ptsim-inspect reduce [OPTIONS] CANDIDATE REQUEST_FILE\n"
    "       ptsim-inspect [SUBCOMMAND] --help\n"
    "\n"
    "Looks inside ptsim's page tables.  state and diff replay a request file\n"
    "through the same tables as ptsim, without its trace and diagnostics.\n"
    "\n"
    "  state    print every non-zero entry of each process's tables after a line\n"
    "  diff     find the first request whose block differs between two result files\n"
    "  compare  run another implementation and ptsim, report where outputs differ\n"
    "  reduce   shrink a request file on which another implementation differs\n"
    "\n"
    "Exit status: 0 done (diff, compare: no difference), 1 a difference,\n"
    "2 bad usage or unreadable input.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace ptsim::inspect;
  // The expected side of compare and reduce: ptsim itself, with the
  // library's own streams.
  if (argc == 4 && std::string_view(argv[1]) == kRunAsPtsim) {
    // A writable array, because argv elements are char* and a string literal is const. The closing
    // nullptr below follows the argv convention and is not part of the count of 3.
    char name[] = "ptsim";
    char* ptsim_argv[] = {name, argv[2], argv[3], nullptr};
    return ptsim::ptsim_main(3, ptsim_argv);
  }
  // Must stay after the branch above: run as ptsim, the process needs its real trace and
  // diagnostics.
  silence_library();
  // With argc 0 there is no program name to skip, and the range is empty.
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  constexpr const char* kUsage =
      "Usage: ptsim-inspect state [--json] REQUEST_FILE [LINE]\n"
      "       ptsim-inspect diff REQUEST_FILE EXPECTED_RESULT ACTUAL_RESULT\n"
      "       ptsim-inspect compare [OPTIONS] CANDIDATE REQUEST_FILE...\n"
      "       ptsim-inspect reduce [OPTIONS] CANDIDATE REQUEST_FILE\n";
  if (args.empty()) {
    return usage_error("no subcommand given (state, diff, compare or reduce)", kUsage);
  }
  const std::string_view sub = args.front();
  // The subcommands see only their own arguments. sub stays usable because it views argv's text,
  // not the vector.
  args.erase(args.begin());
  if (sub == "--help" || sub == "-h") {
    return emit(kHelp) ? kStatusOk : kStatusTrouble;
  }
  if (sub == "state") return run_state(args);
  if (sub == "diff") return run_diff(args);
  if (sub == "compare") return run_compare(args);
  if (sub == "reduce") return run_reduce(args);
  return usage_error("unknown subcommand: " + quoted(sub) + " (state, diff, compare or reduce)",
                     kUsage);
}
