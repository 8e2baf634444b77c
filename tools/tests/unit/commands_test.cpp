// The subcommand table against the help made from it: every subcommand
// reachable by its name, its line in the top-level usage naming the options
// its own usage names, and the help's layout.
#include "cli/commands.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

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

// A subcommand's line in the top-level usage may shorten its options to
// [OPTIONS]; otherwise it names exactly the options its usage names.
TEST(Subcommands, SynopsisNamesTheUsagesOptions) {
  for (const Subcommand* s : kSubcommands) {
    const std::string usage = s->usage, synopsis = s->synopsis;
    EXPECT_EQ(usage.rfind(std::string("Usage: ptsim-inspect ") + s->name + " ", 0), 0u)
        << usage;
    EXPECT_EQ(synopsis.rfind(std::string(s->name) + " ", 0), 0u) << synopsis;
    const std::set<std::string> in_usage = options_in(usage), in_synopsis = options_in(synopsis);
    for (const std::string& o : in_synopsis) EXPECT_TRUE(in_usage.count(o)) << s->name << " " << o;
    if (synopsis.find("[OPTIONS]") == std::string::npos) {
      EXPECT_EQ(in_synopsis, in_usage) << s->name;
    }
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
  EXPECT_NE(usage.find("[--to LINE]\n                          REQUEST_FILE\n"),
            std::string::npos);
  EXPECT_NE(help.find("\n  hunt     generate, compare and reduce until time is up: another "
                      "implementation's\n           faults, one reduced file each\n"),
            std::string::npos);
  EXPECT_NE(help.find("       ptsim-inspect [SUBCOMMAND] --help\n"), std::string::npos);
  size_t at = 0;
  for (const Subcommand* s : kSubcommands) {
    const std::string_view synopsis = s->synopsis;
    const std::string line =
        "ptsim-inspect " + std::string(synopsis.substr(0, synopsis.find('\n')));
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
