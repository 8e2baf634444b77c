// The subcommand table against the help made from it: every subcommand
// reachable by its name, its line in the top-level usage naming the options
// its own usage names, and the help's layout.
#include "cli/commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace ptsim::inspect {
namespace {

// The options a text names: "--" followed by a lower-case letter, then
// lower-case letters and dashes.
std::set<std::string> options_in(const std::string& text) {
  std::set<std::string> out;
  const auto word = [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; };
  for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 1)) {
    if (at + 2 >= text.size() || text[at + 2] < 'a' || text[at + 2] > 'z') continue;
    size_t end = at + 3;
    while (end < text.size() && word(text[end])) ++end;
    out.insert(text.substr(at, end - at));
    at = end - 1;
  }
  return out;
}

TEST(Subcommands, EachFoundByNameAndRankedOnce) {
  std::set<int> ranks;
  std::set<std::string> names;
  for (const Subcommand* s : kSubcommands) {
    EXPECT_EQ(find_subcommand(s->name), s) << s->name;
    EXPECT_TRUE(names.insert(s->name).second) << "two subcommands called " << s->name;
    EXPECT_TRUE(ranks.insert(s->help_rank).second) << s->name;
    ASSERT_NE(s->run, nullptr) << s->name;
  }
  ASSERT_EQ(names.size(), 11u);
  EXPECT_EQ(*ranks.begin(), 0);
  EXPECT_EQ(*ranks.rbegin(), 10);
  for (const char* none : {"", "State", "--help", "states", "stat"}) {
    EXPECT_EQ(find_subcommand(none), nullptr) << none;
  }
}

// A subcommand's lines in the top-level usage are its usage's, "Usage: "
// blanked but for the first, or its operands after [OPTIONS]; either way
// naming no option its table lacks.
TEST(Subcommands, TopLevelLinesAreTheUsages) {
  const std::string top = top_level_usage();
  for (const Subcommand* s : kSubcommands) {
    const CommandLine cl = s->command_line();
    std::string usage = usage_text(cl);
    ASSERT_EQ(usage.rfind(std::string("Usage: ptsim-inspect ") + s->name, 0), 0u) << usage;
    if (s != kSubcommands[0]) usage.replace(0, 6, "      ");
    const bool full = top.find(usage) != std::string::npos;
    // Shortened only where the full lines would take more than two.
    EXPECT_EQ(full, std::count(usage.begin(), usage.end(), '\n') <= 2) << s->name;
    if (!full) {
      const std::string shortened = usage.substr(0, 21) + s->name + " [OPTIONS] " +
                                    std::string(cl.operands) + "\n";
      EXPECT_EQ(usage_lines(cl, usage.substr(0, 21), true), shortened);
      EXPECT_NE(top.find(shortened), std::string::npos) << s->name;
    }
    std::set<std::string> table;
    for (const Option& o : cl.options) table.insert(std::string(o.name));
    EXPECT_EQ(options_in(usage), table) << s->name;
  }
}

// The usage and help written from a small table: brackets for a choice and
// for an option that goes only with another, a line wrapped under the first
// argument when the next item would pass kUsageWidth, the operands kept
// whole; help names padded to the widest of at most kMaxNameWidth columns,
// a wider one running into its text, continued lines under the text, a note
// at the list's indent, --help last.
TEST(CommandLines, UsageAndHelpFromTheTable) {
  bool set = false;
  std::optional<std::string_view> value;
  const CommandLine cl{
      "t",
      "IN OUT...",
      "About t.\n",
      {flag_option("--json", "one", set), or_previous(flag_option("--tap", "two", set)),
       value_option("--results", "FILE", "three\nlines", value),
       inside_previous(value_option("--points", "FILE", "four", value)),
       {"--a-very-long-option-name", "SECONDS", "five\nsix", {}},
       {"--x", {}, "seven", {}, Bracket::own, "A note\non two lines."}},
      "After.\n"};
  const std::string under(23, ' ');
  EXPECT_EQ(usage_text(cl),
            "Usage: ptsim-inspect t [--json | --tap] [--results FILE [--points FILE]]\n" + under +
                "[--a-very-long-option-name SECONDS] [--x] IN OUT...\n");
  EXPECT_EQ(usage_lines(cl, "  ", true), "  t [OPTIONS] IN OUT...\n");
  EXPECT_EQ(help_text(cl), usage_text(cl) +
                               "\n"
                               "About t.\n"
                               "\n"
                               "Options:\n"
                               "  --json          one\n"
                               "  --tap           two\n"
                               "  --results FILE  three\n"
                               "                  lines\n"
                               "  --points FILE   four\n"
                               "  --a-very-long-option-name SECONDS  five\n"
                               "                  six\n"
                               "  --x             seven\n"
                               "  A note\n"
                               "  on two lines.\n"
                               "  --help          print this help\n"
                               "\n"
                               "After.\n");
  // A short list's names still take 8 columns; no options, no brackets.
  const CommandLine bare{"b", "FILE", "About.\n", {}, ""};
  EXPECT_EQ(usage_text(bare), "Usage: ptsim-inspect b FILE\n");
  EXPECT_EQ(help_text(bare),
            "Usage: ptsim-inspect b FILE\n\nAbout.\n\nOptions:\n  --help    print this help\n\n");
}

// The man page's SYNOPSIS, entry by entry: the options with their values'
// names, in order, and the operands, as each subcommand's table has them.
struct ManEntry {
  std::vector<std::string> options;  // "--output FILE", "--json"
  std::string operands;              // "CANDIDATE REQUEST_FILE..."
};

// The words of a man page macro line after the macro, "\-" as "-" and
// quotes dropped.
std::vector<std::string> man_words(std::string line) {
  for (size_t at; (at = line.find("\\-")) != std::string::npos;) line.replace(at, 2, "-");
  for (size_t at; (at = line.find("\\&")) != std::string::npos;) line.erase(at, 2);
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) {
    if (w == "\"") continue;
    if (w.front() == '"') w.erase(0, 1);
    if (!w.empty() && w.back() == '"') w.pop_back();
    out.push_back(w);
  }
  return out;
}

std::map<std::string, ManEntry> man_synopses(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in) << "cannot read " << path;
  std::map<std::string, ManEntry> out;
  std::vector<std::vector<std::string>> lines;  // of the section, each macro and its words
  bool in_synopsis = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(".SH", 0) == 0) in_synopsis = line == ".SH SYNOPSIS";
    else if (in_synopsis) lines.push_back(man_words(line[0] == '.' ? line : ". " + line));
  }
  ManEntry* entry = nullptr;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string>& w = lines[i];
    if (w.empty() || w[0] == ".br") continue;
    if (w[0] == ".B" && w.size() == 3 && w[1] == "ptsim-inspect") {
      entry = &out[w[2]];
      continue;
    }
    if (w[0] == ".B" && w.size() == 2 && w[1] == "ptsim-inspect") entry = nullptr;  // --help
    if (entry == nullptr) continue;
    bool options = false;
    for (size_t k = 1; k < w.size(); ++k) {
      if (w[k].rfind("--", 0) != 0) continue;
      options = true;
      std::string o = w[k];
      // A value's name opens the next line; a flag's bracket closes on its own.
      if (k + 1 == w.size() && i + 1 < lines.size() && lines[i + 1].size() > 1) {
        o += " " + lines[++i][1];
      }
      entry->options.push_back(o);
    }
    if (options) continue;
    std::string words;  // .I spaces its words; .RI and .IR alternate fonts without space
    for (size_t k = 1; k < w.size(); ++k) words += (k > 1 && w[0] == ".I" ? " " : "") + w[k];
    if (words.empty()) continue;
    const bool attached = words.rfind("...", 0) == 0 || entry->operands.empty();
    entry->operands += (attached ? "" : " ") + words;
  }
  return out;
}

TEST(CommandLines, ManPageSynopsesAreTheTables) {
  const std::map<std::string, ManEntry> man = man_synopses(PTSIM_INSPECT_MAN_PAGE);
  EXPECT_EQ(man.size(), std::size(kSubcommands));
  for (const Subcommand* s : kSubcommands) {
    const auto it = man.find(s->name);
    ASSERT_NE(it, man.end()) << "no man page synopsis for " << s->name;
    const CommandLine cl = s->command_line();
    std::vector<std::string> table;
    for (const Option& o : cl.options) {
      table.push_back(std::string(o.name) + (o.takes_value() ? " " + std::string(o.arg) : ""));
    }
    EXPECT_EQ(it->second.options, table) << s->name;
    EXPECT_EQ(it->second.operands, cl.operands) << s->name;
  }
}

TEST(Subcommands, HelpIsMadeFromTheTable) {
  const std::string usage = top_level_usage(), help = top_level_help();
  EXPECT_EQ(help.rfind(usage, 0), 0u);
  // Hand-written lines: the first, a continued synopsis under html's first
  // argument, a continued summary under the first summary line.
  EXPECT_EQ(usage.rfind("Usage: ptsim-inspect state [--json] REQUEST_FILE [LINE]\n"
                        "       ptsim-inspect diff REQUEST_FILE EXPECTED_RESULT ACTUAL_RESULT\n",
                        0),
            0u);
  EXPECT_NE(usage.find("[--from LINE]\n                          [--to LINE] REQUEST_FILE\n"),
            std::string::npos);
  EXPECT_NE(help.find("\n  hunt     generate, compare and reduce until time is up: another "
                      "implementation's\n           faults, one reduced file each\n"),
            std::string::npos);
  EXPECT_NE(help.find("       ptsim-inspect [SUBCOMMAND] --help\n"), std::string::npos);
  size_t at = 0;
  for (const Subcommand* s : kSubcommands) {
    const std::string synopsis = usage_lines(s->command_line(), "");
    const std::string line =
        "ptsim-inspect " + std::string(synopsis.substr(0, synopsis.find_first_of(" \n")));
    const size_t found = usage.find(line, at);
    ASSERT_NE(found, std::string::npos) << s->name;
    at = found;  // in the table's order
    std::string summary_line = std::string("  ") + s->name;
    summary_line.resize(11, ' ');
    const std::string summary = s->summary;
    EXPECT_NE(help.find("\n" + summary_line + summary.substr(0, summary.find('\n'))),
              std::string::npos)
        << s->name;
  }
  EXPECT_EQ(subcommand_names(),
            "state, diff, gen, compare, reduce, hunt, html, svg, cover, explain or grade");
}

}  // namespace
}  // namespace ptsim::inspect
