// The top-level usage and help, assembled from the subcommands' entries.
#include "cli/commands.h"

#include <algorithm>

namespace ptsim::inspect {

namespace {

// Every line of text after the first starts with indent spaces.
std::string indented(const char* text, size_t indent) {
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    out += *p;
    if (*p == '\n' && p[1] != '\0') out.append(indent, ' ');
  }
  return out;
}

// The subcommands in the order of the help's list.
std::vector<const Subcommand*> by_help_rank() {
  std::vector<const Subcommand*> out(std::begin(kSubcommands), std::end(kSubcommands));
  std::sort(out.begin(), out.end(),
            [](const Subcommand* a, const Subcommand* b) { return a->help_rank < b->help_rank; });
  return out;
}

constexpr char kProgram[] = "ptsim-inspect ";

}  // namespace

const Subcommand* find_subcommand(std::string_view name) {
  for (const Subcommand* s : kSubcommands) {
    if (name == s->name) return s;
  }
  return nullptr;
}

std::string top_level_usage() {
  std::string out;
  for (const Subcommand* s : kSubcommands) {
    // "Usage: " and its blank twin below have the same width.
    const std::string head = std::string(out.empty() ? "Usage: " : "       ") + kProgram;
    const CommandLine cl = s->command_line();
    std::string lines = usage_lines(cl, head);
    // A synopsis of more than two lines would crowd the others out.
    if (std::count(lines.begin(), lines.end(), '\n') > 2) lines = usage_lines(cl, head, true);
    out += lines;
  }
  return out;
}

std::string top_level_help() {
  std::string out = top_level_usage();
  out += "       ptsim-inspect [SUBCOMMAND] --help\n"
         "\n"
         "Looks inside ptsim's page tables and tests other implementations against\n"
         "ptsim.  Every subcommand runs requests through the same tables as ptsim.\n"
         "\n";
  // The names in a column of this width, then two spaces and the summary.
  constexpr size_t kNameWidth = 7;
  for (const Subcommand* s : by_help_rank()) {
    std::string name = s->name;
    name.resize(std::max(kNameWidth, name.size()), ' ');
    out += "  " + name + "  " + indented(s->summary, 2 + kNameWidth + 2) + "\n";
  }
  out += "\n"
         "Exit status: 0 done (diff, compare: no difference), 1 a difference,\n"
         "2 bad usage or unreadable input.  On Ctrl-C (SIGINT, SIGTERM, SIGHUP)\n"
         "compare and reduce stop with 128 + the signal, hunt with its summary;\n"
         "when the reader of standard output goes away, any subcommand ends by\n"
         "SIGPIPE (141 in a shell).  Either way its candidates are killed and its\n"
         "temporary directory is removed first.\n";
  return out;
}

std::string subcommand_names() {
  const std::vector<const Subcommand*> all = by_help_rank();
  std::string out;
  for (size_t i = 0; i < all.size(); ++i) {
    if (i > 0) out += i + 1 == all.size() ? " or " : ", ";
    out += all[i]->name;
  }
  return out;
}

}  // namespace ptsim::inspect
