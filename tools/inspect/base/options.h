// The command line of a subcommand: one scanner for options and operands.
#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ptsim::inspect {

// One option a subcommand takes.  A flag stands alone ("--json"); a value
// option takes the next argument or what follows "=" ("--output FILE",
// "--output=FILE").
struct Option {
  std::string_view name;  // with its dashes: "--output"
  bool takes_value = false;
  // Takes the option as it is read, in command-line order (value "" for a
  // flag).  Returns "" to go on, otherwise why the value is refused: the
  // usage error's text after "SUB: ".
  std::function<std::string(std::string_view value)> take;
};

// A flag that sets set.
Option flag_option(std::string_view name, bool& set);
// A value option whose last value given is kept in value.
Option value_option(std::string_view name, std::optional<std::string_view>& value);

// What a subcommand's arguments are scanned against.
struct CommandLine {
  const char* sub;    // the subcommand's name, the prefix of its usage errors
  const char* help;   // printed for --help or -h
  const char* usage;  // printed after a usage error
  std::vector<Option> options;
  // The most operands taken; the first one beyond is a usage error at once.
  size_t max_operands = std::numeric_limits<size_t>::max();
};

// Splits a subcommand's arguments into operands, handing each option given
// to its entry in cl.options.  "--" ends the options; "-", "" and words not
// starting with '-' are operands; "--help" or "-h" prints help; any other
// option is a usage error, as is a value option that ends the arguments.
// Returns -1 when the subcommand goes on, otherwise the status it exits with.
int scan_command_line(const std::vector<std::string_view>& args, const CommandLine& cl,
                      std::vector<std::string_view>& operands);

}  // namespace ptsim::inspect
