// A subcommand of ptsim-inspect as the front door's table lists it: its
// name, its command line, the line the top-level help gives it and the
// function that runs it.  Each subcommand defines its own entry beside its
// command line, as `extern const Subcommand kNameCommand{...}`, which
// cli/commands.h lists.
#pragma once

#include <string_view>
#include <vector>

#include "base/options.h"

namespace ptsim::inspect {

using Args = std::vector<std::string_view>;

struct Subcommand {
  const char* name;
  // Its command line, whose usage, synopsis and help are written from it;
  // the options are bound to values of their own, which nothing reads.
  CommandLine (*command_line)();
  // What it does, as the top-level help says it; a line feed in it goes
  // on under the first line.
  const char* summary;
  // Its place in the top-level help's list of subcommands (0 first).
  int help_rank;
  int (*run)(const Args& args);
};

}  // namespace ptsim::inspect
