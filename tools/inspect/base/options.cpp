// The one scanner of ptsim-inspect's command lines.
#include "base/options.h"

#include "base/escape.h"
#include "base/inspect.h"

namespace ptsim::inspect {

Option flag_option(std::string_view name, bool& set) {
  return {name, false, [&set](std::string_view) {
            set = true;
            return std::string();
          }};
}

Option value_option(std::string_view name, std::optional<std::string_view>& value) {
  return {name, true, [&value](std::string_view v) {
            value = v;
            return std::string();
          }};
}

namespace {

// The option named name, or null.
const Option* find_option(const std::vector<Option>& options, std::string_view name) {
  for (const Option& o : options) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

}  // namespace

int scan_command_line(const std::vector<std::string_view>& args, const CommandLine& cl,
                      std::vector<std::string_view>& operands) {
  const std::string prefix = std::string(cl.sub) + ": ";
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (options_done || a == "-" || a.empty() || a[0] != '-') {
      if (operands.size() == cl.max_operands) {
        return usage_error(prefix + "unexpected argument: " + quoted(a), cl.usage);
      }
      operands.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    if (a == "--help" || a == "-h") return emit(cl.help) ? kStatusOk : kStatusTrouble;
    // A flag matches whole; a value option also as "--name=VALUE".
    const size_t eq = a.find('=');
    const Option* opt = find_option(cl.options, a.substr(0, eq));
    if (opt == nullptr || (!opt->takes_value && eq != std::string_view::npos)) {
      return usage_error(prefix + "unknown option: " + quoted(a), cl.usage);
    }
    std::string_view value;
    if (eq != std::string_view::npos) {
      value = a.substr(eq + 1);
    } else if (opt->takes_value) {
      if (i + 1 == args.size()) {
        return usage_error(prefix + std::string(opt->name) + " needs a value", cl.usage);
      }
      value = args[++i];
    }
    if (const std::string why = opt->take(value); !why.empty()) {
      return usage_error(prefix + why, cl.usage);
    }
  }
  return -1;
}

}  // namespace ptsim::inspect
