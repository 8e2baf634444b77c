// The command line of the subcommands that run candidates: --jobs, the
// limits, and the options of compare's and reduce's reports.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/escape.h"
#include "base/options.h"
#include "run/run_options.h"
#include "run/runner.h"

namespace ptsim::inspect {

namespace {

// A whole number from 1 to max.
template <typename T>
bool parse_count(std::string_view s, T& out, uint64_t max) {
  if (s.empty() || s.size() > 9) return false;
  uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v == 0 || v > max) return false;
  out = static_cast<T>(v);
  return true;
}

}  // namespace

// A positive number of seconds up to kMaxTimeout, written as a decimal
// number: digits with an optional fraction (10, 0.5, .5, 5.) and an
// optional exponent (1e3, 2.5E-1).
bool parse_seconds(std::string_view s, double& out) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  if (i != s.size()) return false;
  const std::string text(s);
  double v = std::strtod(text.c_str(), nullptr);
  if (!(v > 0 && v <= kMaxTimeout)) return false;
  out = v;
  return true;
}

std::vector<Option> limit_options(Limits& limits) {
  return {
      {"--timeout", true,
       [&limits](std::string_view value) {
         if (parse_seconds(value, limits.timeout)) return std::string();
         return "--timeout needs a positive number of seconds up to 1000000, not " +
                quoted(value);
       }},
      {"--memory", true,
       [&limits](std::string_view value) {
         if (parse_count(value, limits.memory_mib, 1u << 24)) return std::string();
         return "--memory needs a whole number of MiB from 1, not " + quoted(value);
       }},
      {"--disk", true,
       [&limits](std::string_view value) {
         if (parse_count(value, limits.disk_mib, 1u << 24)) return std::string();
         return "--disk needs a whole number of MiB from 1, not " + quoted(value);
       }},
      {"--max-procs", true,
       [&limits](std::string_view value) {
         if (parse_count(value, limits.max_procs, 100000)) return std::string();
         return "--max-procs needs a whole number from 1, not " + quoted(value);
       }},
      flag_option("--sandbox", limits.sandbox)};
}

namespace {

// The table of compare's and reduce's options: --jobs, the limits, and
// those of accepted.
std::vector<Option> run_option_table(unsigned accepted, RunOptions& opt) {
  std::vector<Option> table{
      {"--jobs", true,
       [&opt](std::string_view value) {
         if (parse_count(value, opt.jobs, 999999)) return std::string();
         return "--jobs needs a whole number from 1, not " + quoted(value);
       }}};
  for (Option& o : limit_options(opt.limits)) table.push_back(std::move(o));
  // A path option: a value, not empty.
  const auto path_option = [](std::string_view name, std::string& path) {
    return Option{name, true, [name, &path](std::string_view value) {
                        if (value.empty()) return std::string(name) + " needs a non-empty path";
                        path = std::string(value);
                        return std::string();
                      }};
  };
  if ((accepted & RunOptions::kKeep) != 0) table.push_back(path_option("--keep", opt.keep));
  if ((accepted & RunOptions::kJson) != 0) table.push_back(flag_option("--json", opt.json));
  if ((accepted & RunOptions::kOutput) != 0) table.push_back(path_option("--output", opt.output));
  if ((accepted & RunOptions::kReports) != 0) {
    table.push_back(path_option("--junit", opt.junit));
    table.push_back(flag_option("--tap", opt.tap));
    table.push_back(flag_option("--brief", opt.brief));
    table.push_back(flag_option("--strict", opt.strict));
  }
  return table;
}

}  // namespace

int scan_run_options(const std::vector<std::string_view>& args, const char* sub,
                     const char* help, const char* usage, unsigned accepted, RunOptions& opt,
                     std::vector<std::string_view>& operands, std::vector<Option> extra) {
  CommandLine cl{sub, help, usage, run_option_table(accepted, opt)};
  for (Option& o : extra) cl.options.push_back(std::move(o));
  const int early = scan_command_line(args, cl, operands);
  if (early >= 0) return early;
  if (opt.jobs == 0) opt.jobs = default_jobs();
  return -1;
}

}  // namespace ptsim::inspect
