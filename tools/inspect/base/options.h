// The command line of a subcommand: one table of its options, from which
// its arguments are scanned and its usage, synopsis and --help's option
// list are written, so that what it accepts and what it says it accepts
// cannot drift apart.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ptsim::inspect {

// How an option is bracketed in a usage line.
enum class Bracket {
  own,              // [--keep DIR]
  or_previous,      // one of a choice with the option before: [--json | --tap]
  inside_previous,  // only with the option before: [--results-json FILE [--points FILE]]
};

// One option a subcommand takes.  A flag stands alone ("--json"); a value
// option takes the next argument or what follows "=" ("--output FILE",
// "--output=FILE").
struct Option {
  std::string_view name;  // with its dashes: "--output"
  std::string_view arg;   // what the value is called ("FILE"); empty for a flag
  // Its entry in --help: lines joined by line feeds, the first beside the
  // name, the others under it.
  std::string_view help;
  // Takes the option as it is read, in command-line order (value "" for a
  // flag).  Returns "" to go on, otherwise why the value is refused: the
  // usage error's text after "SUB: ".
  std::function<std::string(std::string_view value)> take;
  Bracket bracket = Bracket::own;
  // A paragraph --help prints after the entry, at the list's own indent
  // (lines joined by line feeds): what holds for several options at once.
  std::string_view note = {};

  bool takes_value() const { return !arg.empty(); }
};

// o shown in the brackets of the option before it: as one of a choice, or
// as what goes only with that one.
inline Option or_previous(Option o) {
  o.bracket = Bracket::or_previous;
  return o;
}
inline Option inside_previous(Option o) {
  o.bracket = Bracket::inside_previous;
  return o;
}

// A flag that sets set.
Option flag_option(std::string_view name, std::string_view help, bool& set);
// A value option whose last value given is kept in value.
Option value_option(std::string_view name, std::string_view arg, std::string_view help,
                    std::optional<std::string_view>& value);

// What a subcommand's arguments are scanned against, and what its usage and
// help are written from.
struct CommandLine {
  const char* sub;  // the subcommand's name, the prefix of its usage errors
  // Its operands as the usage shows them after the options:
  // "CANDIDATE REQUEST_FILE...".
  std::string_view operands;
  // --help's paragraphs between the usage and the option list, and after
  // the list; each line ends with a line feed.
  std::string_view about;
  std::vector<Option> options;
  std::string_view after;
  // The most operands taken; the first one beyond is a usage error at once.
  size_t max_operands = std::numeric_limits<size_t>::max();
};

// cl's usage: "Usage: ptsim-inspect SUB", each option in brackets in table
// order, then the operands; wrapped as usage_lines wraps.
std::string usage_text(const CommandLine& cl);
// The same lines after head in place of "Usage: ptsim-inspect " (head is
// as wide or blank), the options shortened to [OPTIONS] when shorten is
// set.  A line runs to kUsageWidth columns at most unless one item alone is
// wider; a line after the first continues under the first argument.  The
// operands stay together.
std::string usage_lines(const CommandLine& cl, std::string_view head, bool shorten = false);
// What --help prints: the usage, the paragraphs about the subcommand,
// "Options:" and an entry for each option and for --help, the paragraphs
// after.
std::string help_text(const CommandLine& cl);

inline constexpr size_t kUsageWidth = 90;

// Splits a subcommand's arguments into operands, handing each option given
// to its entry in cl.options.  "--" ends the options; "-", "" and words not
// starting with '-' are operands; "--help" or "-h" prints help; any other
// option is a usage error, as is a value option that ends the arguments.
// Returns -1 when the subcommand goes on, otherwise the status it exits with.
int scan_command_line(const std::vector<std::string_view>& args, const CommandLine& cl,
                      std::vector<std::string_view>& operands);

}  // namespace ptsim::inspect
