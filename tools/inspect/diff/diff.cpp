// ptsim-inspect diff: the first request whose result block differs between
// two result files.
#include <unistd.h>

#include <cerrno>

#include "base/escape.h"
#include "base/inspect.h"
#include "base/options.h"
#include "base/subcommand.h"
#include "judge/result_diff.h"
#include "replay/replay.h"

namespace ptsim::inspect {

namespace {

// What --help says before the options.
constexpr const char* kDiffAbout =
    "Walks both result files block by block in step with REQUEST_FILE, replaying\n"
    "each request through ptsim's page tables, and reports the first request\n"
    "whose block differs: its line number and text, the line of the block that\n"
    "differs (process and level for a summary line), the two values, and for a\n"
    "summary line the leaves of that level after that request, in the columns of\n"
    "'ptsim-inspect state'.\n"
    "\n"
    "A maintenance request (op_type 0-9) has a block whose first line is the\n"
    "number of lines that follow: 9 summary lines, or 1 line -1 after a failure.\n"
    "An access (op_type 10) has one line per process walked, 3 for pid -1.\n"
    "Comments and empty lines have none.  The walk stops where ptsim stops: at\n"
    "a line ptsim refuses.  Lines after the last block are a difference too.\n";

// Both run_diff, for parsing and usage text, and kDiffCommand, as a function pointer, take the
// command line from here, so the two cannot drift apart.
CommandLine diff_command_line() {
  return {"diff", "REQUEST_FILE EXPECTED_RESULT ACTUAL_RESULT", kDiffAbout, {},
          "Exit status: 0 the files agree, 1 they differ, 2 bad usage or unreadable\n"
          "input.\n"};
}

}  // namespace

// Operand order is fixed: index 0 is the request file, 1 the expected result, 2 the actual one;
// paths, what and fds below all share these indices.
int run_diff(const std::vector<std::string_view>& args) {
  std::vector<std::string_view> operands;
  const CommandLine cl = diff_command_line();
  // A negative result means carry on; zero or more is already the exit status.
  const int early = scan_command_line(args, cl, operands);
  if (early >= 0) return early;
  if (operands.size() != 3) {
    // operands[3], the first surplus operand, is read only when there are more than three.
    return usage_error(operands.size() < 3
                           ? "diff: needs REQUEST_FILE, EXPECTED_RESULT and ACTUAL_RESULT"
                           : "diff: unexpected argument: " + quoted(operands[3]),
                       usage_text(cl).c_str());
  }

  // Owned copies, because a string_view need not end in a null byte and the open call takes a C
  // string.
  const std::string paths[3] = {std::string(operands[0]), std::string(operands[1]),
                                std::string(operands[2])};
  const char* what[3] = {"request file", "expected result file", "actual result file"};
  int fds[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    fds[i] = open_request_file(paths[i].c_str());
    if (fds[i] < 0) {
      file_error((std::string("cannot open ") + what[i]).c_str(), paths[i], errno);
      // Closes just the descriptors opened before the failure: if the third open fails, i is 2 and
      // fds[0] and fds[1] are closed.
      for (int j = 0; j < i; ++j) ::close(fds[j]);
      return kStatusTrouble;
    }
  }
  // Declared outside the block so that the replay and both result readers are destroyed before
  // their descriptors are closed.
  int status;
  {
    Replay rp(fds[0]);
    ResultFile expected(what[1], paths[1], fds[1]);
    ResultFile actual(what[2], paths[2], fds[2]);
    status = diff_walk(rp, paths[0], expected, actual);
  }
  for (const int fd : fds) ::close(fd);
  return status;
}

// A namespace-scope const has internal linkage by default; extern lets other source files refer to
// this one.
extern const Subcommand kDiffCommand{
    "diff", diff_command_line,
    "find the first request whose block differs between two result files", 1, run_diff};

}  // namespace ptsim::inspect
