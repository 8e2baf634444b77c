// A subcommand of ptsim-inspect as the front door's table lists it: its
// name, usage, the line the top-level help gives it and the function that
// runs it.  Each subcommand defines its own entry beside its command line,
// as `extern const Subcommand kNameCommand{...}`, which cli/commands.h
// lists.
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

}  // namespace ptsim::inspect
