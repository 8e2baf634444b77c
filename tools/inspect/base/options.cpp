// The one scanner of ptsim-inspect's command lines, and the usage and help
// written from the same table.
#include "base/options.h"

#include <algorithm>

#include "base/escape.h"
#include "base/inspect.h"

namespace ptsim::inspect {

Option flag_option(std::string_view name, std::string_view help, bool& set) {
  return {name, {}, help, [&set](std::string_view) {
            set = true;
            return std::string();
          }};
}

Option value_option(std::string_view name, std::string_view arg, std::string_view help,
                    std::optional<std::string_view>& value) {
  return {name, arg, help, [&value](std::string_view v) {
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

// An option as usage and help name it: "--output FILE", "--json".
std::string named(const Option& o) {
  std::string s(o.name);
  if (o.takes_value()) s.append(" ").append(o.arg);
  return s;
}

// The items of a usage line after the subcommand's name: each option's
// brackets, then the operands as one.
std::vector<std::string> usage_items(const CommandLine& cl, bool shorten) {
  std::vector<std::string> items;
  if (shorten && !cl.options.empty()) items.emplace_back("[OPTIONS]");
  for (size_t i = 0; i < cl.options.size() && !shorten; ++i) {
    const Option& o = cl.options[i];
    if (o.bracket == Bracket::own || items.empty()) {
      items.push_back("[" + named(o) + "]");
      continue;
    }
    std::string& last = items.back();
    last.pop_back();  // its closing bracket, and the one of what it holds
    size_t inner = 0;
    while (!last.empty() && last.back() == ']') {
      last.pop_back();
      ++inner;
    }
    last += (o.bracket == Bracket::or_previous ? " | " : " [") + named(o) +
            (o.bracket == Bracket::inside_previous ? "]" : "") + std::string(inner + 1, ']');
  }
  if (!cl.operands.empty()) items.emplace_back(cl.operands);
  return items;
}

// The help's entries, "  NAME ARG  help": the names take as many columns
// as the widest of them, at least kMinNameWidth so that a short list's text
// keeps clear of its names, and at most kMaxNameWidth so that a long one
// does not squeeze every text; a wider name runs into its first line after
// two spaces, the lines after it under the others'.
constexpr size_t kMinNameWidth = 8, kMaxNameWidth = 17;

std::string option_entries(const std::vector<Option>& options) {
  std::vector<Option> all(options.begin(), options.end());
  all.push_back({"--help", {}, "print this help", {}});
  size_t width = kMinNameWidth;
  for (const Option& o : all) {
    const size_t w = named(o).size();
    if (w <= kMaxNameWidth) width = std::max(width, w);
  }
  const std::string under(2 + width + 2, ' ');
  std::string out;
  for (const Option& o : all) {
    std::string name = named(o);
    if (name.size() < width) name.resize(width, ' ');
    out += "  " + name + "  ";
    std::string_view help = o.help;
    for (bool first = true;; first = false) {
      const size_t lf = help.find('\n');
      if (!first) out += under;
      out.append(help.substr(0, lf)) += '\n';
      if (lf == std::string_view::npos) break;
      help.remove_prefix(lf + 1);
    }
    std::string_view note = o.note;
    while (!note.empty()) {
      const size_t lf = note.find('\n');
      out.append("  ").append(note.substr(0, lf)) += '\n';
      if (lf == std::string_view::npos) break;
      note.remove_prefix(lf + 1);
    }
  }
  return out;
}

}  // namespace

std::string usage_lines(const CommandLine& cl, std::string_view head, bool shorten) {
  std::string out(head);
  out += cl.sub;
  const size_t under = out.size() + 1;
  size_t line_start = 0;
  bool first = true;
  for (const std::string& item : usage_items(cl, shorten)) {
    if (!first && out.size() - line_start + 1 + item.size() > kUsageWidth) {
      out += '\n';
      line_start = out.size();
      out.append(under - 1, ' ');
    }
    out += ' ';
    out += item;
    first = false;
  }
  return out + '\n';
}

std::string usage_text(const CommandLine& cl) {
  return usage_lines(cl, "Usage: ptsim-inspect ");
}

std::string help_text(const CommandLine& cl) {
  std::string out = usage_text(cl);
  out += '\n';
  out += cl.about;
  out += "\nOptions:\n";
  out += option_entries(cl.options);
  out += '\n';
  out += cl.after;
  return out;
}

int scan_command_line(const std::vector<std::string_view>& args, const CommandLine& cl,
                      std::vector<std::string_view>& operands) {
  const std::string prefix = std::string(cl.sub) + ": ";
  const auto bad = [&cl](const std::string& message) {
    return usage_error(message, usage_text(cl).c_str());
  };
  bool options_done = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (options_done || a == "-" || a.empty() || a[0] != '-') {
      if (operands.size() == cl.max_operands) {
        return bad(prefix + "unexpected argument: " + quoted(a));
      }
      operands.push_back(a);
      continue;
    }
    if (a == "--") {
      options_done = true;
      continue;
    }
    if (a == "--help" || a == "-h") return emit(help_text(cl)) ? kStatusOk : kStatusTrouble;
    // A flag matches whole; a value option also as "--name=VALUE".
    const size_t eq = a.find('=');
    const Option* opt = find_option(cl.options, a.substr(0, eq));
    if (opt == nullptr || (!opt->takes_value() && eq != std::string_view::npos)) {
      return bad(prefix + "unknown option: " + quoted(a));
    }
    std::string_view value;
    if (eq != std::string_view::npos) {
      value = a.substr(eq + 1);
    } else if (opt->takes_value()) {
      if (i + 1 == args.size()) return bad(prefix + std::string(opt->name) + " needs a value");
      value = args[++i];
    }
    if (const std::string why = opt->take(value); !why.empty()) return bad(prefix + why);
  }
  return -1;
}

}  // namespace ptsim::inspect
