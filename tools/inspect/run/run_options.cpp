// The options of the subcommands that run candidates: --jobs and the
// limits, and the checks of their values.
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
  // The nine-digit limit keeps v below 10^9, so the sum cannot wrap. Leading zeros count towards
  // it: 0000000001 is refused although its value is 1.
  if (s.empty() || s.size() > 9) return false;
  uint64_t v = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (v == 0 || v > max) return false;
  // The cast loses nothing as long as max fits in T, which each caller sees to. A refused value
  // returns before this, so out keeps what it held.
  out = static_cast<T>(v);
  return true;
}

}  // namespace

// A positive number of seconds up to kMaxTimeout, written as a decimal
// number: digits with an optional fraction (10, 0.5, .5, 5.) and an
// optional exponent (1e3, 2.5E-1).
bool parse_seconds(std::string_view s, double& out) {
  size_t i = 0;
  // Moves the shared index i past a run of digits and returns its length, which may be 0.
  const auto digits = [&] {
    const size_t from = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i - from;
  };
  // Counts the digits on both sides of the point together, so 5. and .5 each give 1 and pass,
  // while a lone point gives 0 and is refused.
  size_t mantissa = digits();
  if (i < s.size() && s[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    // An exponent needs a digit of its own: strtod would read 1e+ as 1 and ignore the rest.
    if (digits() == 0) return false;
  }
  // Anything left over refuses the value: 10s stops at index 2 of 3, 0x10 at the x. With the
  // mantissa check this keeps signs, spaces, inf, nan and hexadecimal away from strtod, which
  // would take them.
  if (i != s.size()) return false;
  // strtod needs a terminating NUL, which a string_view does not promise.
  const std::string text(s);
  double v = std::strtod(text.c_str(), nullptr);
  // The range is checked on the converted value: 1e-999 underflows to 0 and 1e999 becomes
  // infinity, so both are refused here.
  if (!(v > 0 && v <= kMaxTimeout)) return false;
  out = v;
  return true;
}

// The handlers write through the reference, so limits must outlive the returned table.
std::vector<Option> limit_options(Limits& limits) {
  return {
      {"--timeout", "SECONDS",
       "kill a side's processes after SECONDS of wall-clock time\n"
       "per file (default 10; a decimal number such as 0.5 or\n"
       "1e3, at most 1000000); the candidate also gets SECONDS\n"
       "of CPU time per process (SIGXCPU)",
       [&limits](std::string_view value) {
         // A handler returns an empty string when it took the value, otherwise the error text.
         if (parse_seconds(value, limits.timeout)) return std::string();
         return "--timeout needs a positive number of seconds up to 1000000, not " +
                quoted(value);
       }},
      {"--memory", "MIB",
       "resident memory of all the candidate's processes together\n"
       "(with --sandbox, also what it keeps in /dev/shm); over it\n"
       "they are all killed (default 2048)",
       [&limits](std::string_view value) {
         // The ceiling is 2^24 = 16777216 MiB, or 16 TiB.
         if (parse_count(value, limits.memory_mib, 1u << 24)) return std::string();
         return "--memory needs a whole number of MiB from 1, not " + quoted(value);
       }},
      {"--max-procs", "N",
       "processes the candidate may have at once (default 64); held\n"
       "only with --sandbox (without it, a process limit would count\n"
       "every process of the user, and none for root)",
       [&limits](std::string_view value) {
         if (parse_count(value, limits.max_procs, 100000)) return std::string();
         return "--max-procs needs a whole number from 1, not " + quoted(value);
       }},
      {"--disk", "MIB",
       "with --sandbox, bytes the candidate may keep in its run\n"
       "directory and /tmp besides its result (default 256)",
       [&limits](std::string_view value) {
         if (parse_count(value, limits.disk_mib, 1u << 24)) return std::string();
         return "--disk needs a whole number of MiB from 1, not " + quoted(value);
       }},
      {"--sandbox", {},
       "run the candidate under bubblewrap (bwrap): the file system\n"
       "read-only, a private /tmp (its run directory), /run and\n"
       "/dev/shm, no network, its own process namespace, only PATH,\n"
       "HOME and LANG in its environment, as user nobody when run\n"
       "as root; its own directory and PATH's reachable as outside;\n"
       "neither ptsim-inspect nor any ptsim on PATH reachable",
       [&limits](std::string_view) {
         limits.sandbox = true;
         return std::string();
       },
       Bracket::own,
       "Without --sandbox the candidate runs with your privileges and can damage your\n"
       "files: use it for programs you trust, and --sandbox for anything else.\n"
       "Always: each side runs in a fresh directory of its own with a read-only copy\n"
       "of the request file; every process a run starts ends with it; a candidate\n"
       "output longer than ptsim's could still match (plus 64 KiB) is cut off there."}};
}

std::vector<Option> run_options(RunOptions& opt, std::string_view jobs_help) {
  std::vector<Option> table{{"--jobs", "N", jobs_help, [&opt](std::string_view value) {
                               // parse_count refuses 0, so a jobs of 0 still means that the option
                               // was not given; scan_run_options relies on this.
                               if (parse_count(value, opt.jobs, 999999)) return std::string();
                               return "--jobs needs a whole number from 1, not " + quoted(value);
                             }}};
  // The loop keeps the temporary table alive until it ends, so its options can be moved out, in
  // order.
  for (Option& o : limit_options(opt.limits)) table.push_back(std::move(o));
  return table;
}

Option strict_option(RunOptions& opt) {
  return flag_option("--strict", "count undefined input as a difference", opt.strict);
}

Option path_option(std::string_view name, std::string_view arg, std::string_view help,
                   std::string& path) {
  // name is captured as a view, so its characters, like path, must outlive the handler.
  return {name, arg, help, [name, &path](std::string_view value) {
            if (value.empty()) return std::string(name) + " needs a non-empty path";
            path = std::string(value);
            return std::string();
          }};
}

int scan_run_options(const std::vector<std::string_view>& args, const CommandLine& cl,
                     RunOptions& opt, std::vector<std::string_view>& operands) {
  const int early = scan_command_line(args, cl, operands);
  if (early >= 0) return early;
  // Filled in only after the scan, so a given --jobs wins and an early exit leaves jobs untouched.
  if (opt.jobs == 0) opt.jobs = default_jobs();
  return -1;
}

}  // namespace ptsim::inspect
