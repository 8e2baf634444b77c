// The subcommands of ptsim-inspect: each one's name, usage, the line the
// top-level help gives it and the function that runs it.  Each subcommand
// defines its own entry beside its command line; the top-level usage and
// help are assembled from the entries, so that they say what each
// subcommand accepts.
#pragma once

#include <string>
#include <string_view>

#include "base/subcommand.h"

namespace ptsim::inspect {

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
