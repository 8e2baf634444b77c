// The subcommands of ptsim-inspect: each one's name, usage, the line the
// top-level help gives it and the function that runs it.  Each subcommand
// defines its own entry beside its command line; the top-level usage and
// help are assembled from the entries, so that they say what each
// subcommand accepts.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ptsim::inspect {

using Args = std::vector<std::string_view>;

struct Subcommand {
  const char* name;
  // Its line in the top-level usage, after "ptsim-inspect ": the name and
  // what follows (a run of options may be shortened to [OPTIONS]); a line
  // feed in it continues the line under the subcommand's first argument.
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

// "Usage: ptsim-inspect " and the text, with a line feed: the usage of a
// subcommand whose synopsis is one line and lists every option.
template <size_t N>
constexpr std::array<char, N + 22> usage_line(const char (&synopsis)[N]) {
  constexpr char kHead[] = "Usage: ptsim-inspect ";
  std::array<char, N + 22> out{};
  size_t k = 0;
  for (size_t i = 0; i + 1 < sizeof kHead; ++i) out[k++] = kHead[i];
  for (size_t i = 0; i + 1 < N; ++i) out[k++] = synopsis[i];
  out[k++] = '\n';
  out[k] = '\0';
  return out;
}

extern const Subcommand kStateCommand, kDiffCommand, kGenCommand, kCompareCommand,
    kReduceCommand, kHuntCommand, kHtmlCommand, kSvgCommand, kExplainCommand, kCoverCommand;

// Every subcommand, in the order of the top-level usage.
inline constexpr const Subcommand* kSubcommands[] = {
    &kStateCommand, &kDiffCommand, &kGenCommand, &kCompareCommand, &kReduceCommand,
    &kHuntCommand,  &kHtmlCommand, &kSvgCommand, &kExplainCommand, &kCoverCommand};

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
