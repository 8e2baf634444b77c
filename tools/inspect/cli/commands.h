// The subcommands of ptsim-inspect: each one's name, usage, the line the
// top-level help gives it and the function that runs it.  Each subcommand
// defines its own entry beside its command line; the top-level usage and
// help are assembled from the entries, so that they say what each
// subcommand accepts.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ptsim::inspect {

using Args = std::vector<std::string_view>;

struct Subcommand {
  const char* name;
  // Its line in the top-level usage, after "ptsim-inspect ": the name and
  // what follows (a run of options may be shortened to [OPTIONS]), ending
  // with a line feed; a line feed before that continues the line under the
  // subcommand's first argument.
  const char* synopsis;
  // Its own usage, as a usage error or its help begins.
  const char* usage;
  // What it does, as the top-level help says it; a line feed in it goes
  // on under the first line.
  const char* summary;
  // Its place in the top-level help's list of subcommands (0 first).
  int help_rank;
  int (*run)(const Args& args);
};

// The usage of a subcommand whose synopsis is one line that lists every
// option: "Usage: ptsim-inspect ", the synopsis and a line feed.  Reads as
// the usage text; synopsis() is the same text without "Usage: ...".
template <size_t N>
struct UsageLine {
  static constexpr char kHead[] = "Usage: ptsim-inspect ";
  char text[sizeof kHead + N] = {};
  constexpr UsageLine(const char (&synopsis)[N]) {
    size_t k = 0;
    for (size_t i = 0; i + 1 < sizeof kHead; ++i) text[k++] = kHead[i];
    for (size_t i = 0; i + 1 < N; ++i) text[k++] = synopsis[i];
    text[k] = '\n';
  }
  constexpr operator const char*() const { return text; }
  constexpr const char* synopsis() const { return text + sizeof kHead - 1; }
};

extern const Subcommand kStateCommand, kDiffCommand, kGenCommand, kCompareCommand,
    kReduceCommand, kHuntCommand, kHtmlCommand, kSvgCommand, kExplainCommand, kCoverCommand,
    kGradeCommand;

// Every subcommand, in the order of the top-level usage.
inline constexpr const Subcommand* kSubcommands[] = {
    &kStateCommand, &kDiffCommand, &kGenCommand, &kCompareCommand, &kReduceCommand,
    &kHuntCommand,  &kHtmlCommand, &kSvgCommand, &kExplainCommand, &kCoverCommand,
    &kGradeCommand};

// The subcommand called name, null when there is none.
const Subcommand* find_subcommand(std::string_view name);
// The top-level usage: one line (or more) per subcommand.
std::string top_level_usage();
// The top-level help: the usage, what ptsim-inspect is for, a line per
// subcommand and the exit statuses.
std::string top_level_help();
// The names of the subcommands in the order of the help: "state, diff, ...
// or explain".
std::string subcommand_names();

}  // namespace ptsim::inspect
