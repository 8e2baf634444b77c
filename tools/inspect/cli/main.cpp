// ptsim-inspect: shows ptsim's page tables after any request line, and finds
// the first request whose block differs between two result files.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "cli/inspect.h"
#include "compare/runner.h"
#include "replay/entries.h"
#include "replay/replay.h"
#include "view/explain.h"

namespace ptsim::inspect {

bool emit(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() ||
      std::fflush(stdout) != 0) {
    const int err = errno;
    error(std::string("cannot write to standard output: ") + std::strerror(err));
    return false;
  }
  return true;
}

void error(const std::string& message) { std::fprintf(stderr, "ERROR: %s\n", message.c_str()); }

int usage_error(const std::string& message, const char* usage) {
  error(message);
  std::fputs(usage, stderr);
  return kStatusTrouble;
}

// A line number: decimal digits only, 1 or more.
bool parse_line_number(std::string_view s, uint64_t& out) {
  if (s.empty() || s.size() > 19) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size() && out != 0;
}

int read_file_and_line(const std::vector<std::string_view>& operands, const char* sub,
                       const char* usage, uint64_t& line) {
  const std::string name(sub);
  if (operands.empty()) return usage_error(name + ": missing REQUEST_FILE", usage);
  if (operands.size() > 2) {
    return usage_error(name + ": unexpected argument: " + quoted(operands[2]), usage);
  }
  line = 0;
  if (operands.size() == 2 && !parse_line_number(operands[1], line)) {
    return usage_error(name + ": LINE is not a line number (1 or more): " + quoted(operands[1]),
                       usage);
  }
  return -1;
}

void past_end_error(const char* sub, uint64_t line, std::string_view path, uint64_t lines) {
  error(std::string(sub) + ": line " + std::to_string(line) + " is past the end of " +
        escaped(path) + " (" + std::to_string(lines) + (lines == 1 ? " line)" : " lines)"));
}

void file_error(const char* what, std::string_view path, int err) {
  error(std::string(what) + ": " + std::string(path) + ": " + std::strerror(err));
}

bool write_output_file(const std::string& path, std::string_view content, const int* inputs,
                       size_t n, const char* is_input) {
  const int fd = open_output_file(path.c_str(), inputs, n);
  if (fd == kOutputIsInput) {
    error(is_input + escaped(path));
    return false;
  }
  if (fd < 0) {
    file_error("cannot create output file", path, errno);
    return false;
  }
  const bool written = write_all(fd, content);
  const int err = errno;
  if (::close(fd) != 0 || !written) {
    file_error("cannot write output file", path, written ? errno : err);
    return false;
  }
  return true;
}

}  // namespace ptsim::inspect

namespace {

// One line per subcommand, for the help and for a usage error.
#define PTSIM_INSPECT_USAGE \
    "Usage: ptsim-inspect state [--json] REQUEST_FILE [LINE]\n" \
    "       ptsim-inspect diff REQUEST_FILE EXPECTED_RESULT ACTUAL_RESULT\n" \
    "       ptsim-inspect gen [--profile NAME] [--seed N] [--lines N] [--output FILE] [--stats]\n" \
    "       ptsim-inspect compare [OPTIONS] CANDIDATE REQUEST_FILE...\n" \
    "       ptsim-inspect reduce [OPTIONS] CANDIDATE REQUEST_FILE\n" \
    "       ptsim-inspect hunt [OPTIONS] CANDIDATE\n" \
    "       ptsim-inspect html [--candidate DIR] [--output FILE] [--from LINE] [--to LINE]\n" \
    "                          REQUEST_FILE\n" \
    "       ptsim-inspect svg [--output FILE] REQUEST_FILE [LINE]\n" \
    "       ptsim-inspect explain [--json] [--from LINE] [--to LINE] REQUEST_FILE [LINE]\n" \
    "       ptsim-inspect cover [--json] [--missing] [--minimize DIR] REQUEST_FILE...\n"

constexpr const char* kUsage = PTSIM_INSPECT_USAGE;

constexpr const char* kHelp = PTSIM_INSPECT_USAGE
    "       ptsim-inspect [SUBCOMMAND] --help\n"
    "\n"
    "Looks inside ptsim's page tables and tests other implementations against\n"
    "ptsim.  Every subcommand runs requests through the same tables as ptsim.\n"
    "\n"
    "  state    print every non-zero entry of each process's tables after a line\n"
    "  diff     find the first request whose block differs between two result files\n"
    "  gen      write a seeded request file (the corners of the rules, or a benchmark)\n"
    "  compare  run another implementation and ptsim, report where outputs differ\n"
    "  reduce   shrink a request file on which another implementation differs\n"
    "  hunt     generate, compare and reduce until time is up: another implementation's\n"
    "           faults, one reduced file each\n"
    "  html     write a page that steps through the request file, tables drawn\n"
    "  svg      draw the tables after one line as an SVG picture\n"
    "  cover    count the corners of the rules a set of request files reaches\n"
    "  explain  say in words what a request did and which rule applied\n"
    "\n"
    "Exit status: 0 done (diff, compare: no difference), 1 a difference,\n"
    "2 bad usage or unreadable input.\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace ptsim::inspect;
  // The expected side of compare and reduce: ptsim itself, with the
  // library's own streams.
  if (argc == 4 && std::string_view(argv[1]) == kRunAsPtsim) {
    char name[] = "ptsim";
    char* ptsim_argv[] = {name, argv[2], argv[3], nullptr};
    return ptsim::ptsim_main(3, ptsim_argv);
  }
  // The candidate's side inside bwrap, under its limits.
  if (argc > 1 && std::string_view(argv[1]) == kRunSandboxed) return run_sandboxed(argc, argv);
  silence_library();
  std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  constexpr const char* kSubcommands =
      "state, diff, gen, compare, reduce, hunt, html, svg, cover or explain";
  if (args.empty()) {
    return usage_error(std::string("no subcommand given (") + kSubcommands + ")", kUsage);
  }
  const std::string_view sub = args.front();
  args.erase(args.begin());
  if (sub == "--help" || sub == "-h") {
    return emit(kHelp) ? kStatusOk : kStatusTrouble;
  }
  if (sub == "state") return run_state(args);
  if (sub == "diff") return run_diff(args);
  if (sub == "gen") return run_gen(args);
  if (sub == "compare") return run_compare(args);
  if (sub == "reduce") return run_reduce(args);
  if (sub == "hunt") return run_hunt(args);
  if (sub == "html") return run_html(args);
  if (sub == "svg") return run_svg(args);
  if (sub == "cover") return run_cover(args);
  if (sub == "explain") return run_explain(args);
  return usage_error("unknown subcommand: " + quoted(sub) + " (" + kSubcommands + ")", kUsage);
}
