// ptsim-inspect gen: writes a seeded request file, the same bytes for the
// same arguments on every machine.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "base/inspect.h"
#include "base/options.h"
#include "base/signals.h"
#include "base/subcommand.h"
#include "base/undefined.h"
#include "driver/driver.h"
#include "format/ops.h"
#include "format/result_block.h"
#include "gen/gen.h"
#include "replay/entries.h"
#include "replay/replay.h"

namespace ptsim::inspect {

namespace gen {

// Fills the state with four splitmix64 outputs. The four counters differ and the mixing maps
// distinct inputs to distinct outputs, so at most one word is zero and the generator cannot get
// stuck in the all-zero state, whatever the seed.
Rng::Rng(uint64_t seed) {
  for (uint64_t& word : s_) {
    seed += 0x9e3779b97f4a7c15ull;
    uint64_t z = seed;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    word = z ^ (z >> 31);
  }
}

// One step of xoshiro256**. The result and t both need s_[1] as it was before the update, and the
// xor lines depend on their order; a change to either alters the file of every seed.
uint64_t Rng::next() {
  const auto rotl = [](uint64_t x, int k) { return (x << k) | (x >> (64 - k)); };
  const uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

// A uniform value in 0 to n - 1; n must not be 0. Draws under the threshold are thrown away so
// that the rest is a whole multiple of n: for n = 3 the threshold is 1 and only the draw 0 is
// repeated, for a power of two nothing is.
uint64_t Rng::below(uint64_t n) {
  const uint64_t threshold = (0 - n) % n;  // 2^64 mod n
  for (;;) {
    const uint64_t r = next();
    if (r >= threshold) return r % n;
  }
}

LineSink::LineSink(int fd, uint64_t limit) : fd_(fd), limit_(limit), result_(OutStream::kMemory) {
  result_.set_show_base(true);
  // The buffer is flushed once it reaches kFlushAt, so a line of up to 4096 bytes, newline
  // included, fits without reallocation.
  buf_.reserve(kFlushAt + 4096);
  // Requests are carried out on the global proc_vms while they are written, so two sinks in use at
  // the same time would disturb each other's tables.
  for (PageTable& t : proc_vms) t.clear();
}

// Does not return: a line refused here is a mistake in the profile that made it, and aborting
// keeps it from passing as a finished request.
void LineSink::refused_line(std::string_view text, const std::string& why) {
  std::fprintf(stderr, "ERROR: gen: internal error: refused line \"%.*s\": %s\n",
               static_cast<int>(text.size()), text.data(), why.c_str());
  std::abort();
}

void LineSink::put_line(std::string_view text) {
  buf_.append(text);
  buf_.push_back('\n');
  // The result can be ignored because a failed write is remembered and the final flush reports it.
  if (buf_.size() >= kFlushAt) flush();
}

// Writes one request and carries it out, so that the profile can look at the resulting tables
// before it chooses the next. Returns false, with nothing written, once the limit is reached.
bool LineSink::request(std::string_view text) {
  if (!room()) return false;
  Request q;
  std::string why;
  const ParseResult parsed = parse_request(text, q, why);
  if (parsed != ParseResult::ok) refused_line(text, why);
  LineReading reading;
  reading.length = text.size();
  reading.req = q;
  if (undefined_input(reading) != Undefined::none) refused_line(text, "undefined input");
  put_line(text);
  ++requests_;
  // Such lines still count towards the limit, but leave the tables and the failure counts as they
  // are.
  if (stopped_) return true;  // after the stopping line: never read
  ++ops_[q.op_type];
  if (q.pid == -1) ++all_procs_;
  req_handler_parsed(text, parsed, q, why, result_, requests_ + skipped_);
  // The lines of the block that report a failure: the line of a failed
  // maintenance request, an access's negative status.
  const std::string block = result_.take();
  last_failures_ = 0;
  for (const std::string_view line : lines_of(block)) {
    int32_t ret = 0;
    uint64_t pa = 0;
    if (read_failure_line(line) || (read_access_line(line, ret, pa) && ret < 0)) ++last_failures_;
  }
  failure_lines_ += last_failures_;
  return true;
}

// Takes only a line whose op_type is unsupported. It counts as a request but not under any op, and
// from then on request() writes lines without carrying them out.
bool LineSink::stop(std::string_view text) {
  if (!room()) return false;
  Request q;
  std::string why;
  const ParseResult parsed = parse_request(text, q, why);
  if (parsed != ParseResult::unsupported_op) {
    std::fprintf(stderr, "ERROR: gen: internal error: line \"%.*s\" does not stop the run\n",
                 static_cast<int>(text.size()), text.data());
    std::abort();
  }
  put_line(text);
  ++requests_;
  req_handler_parsed(text, parsed, q, why, result_, requests_ + skipped_);
  result_.take();
  last_failures_ = 0;
  stopped_ = true;
  return true;
}

void LineSink::skipped(std::string_view text) {
  // heading() has no such test, so a file gets its first comment even with a limit of 0.
  if (!room()) return;
  heading(text);
}

void LineSink::heading(std::string_view text) {
  if (undefined_input(text) != Undefined::none) refused_line(text, "undefined input");
  put_line(text);
  ++skipped_;
}

// Writes out the whole buffer, going on after short writes and interrupted calls. On failure it
// returns false with errno set to the first error, even if that came in a much earlier flush.
bool LineSink::flush() {
  size_t done = 0;
  // After a failed write nothing more is written: a later write that went
  // through would leave a gap in the file.
  while (!write_failed_ && done < buf_.size()) {
    const ssize_t n = ::write(fd_, buf_.data() + done, buf_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of 0 bytes counts as EIO, as retrying it could loop forever.
    if (n <= 0) {
      if (!write_failed_) write_errno_ = n < 0 ? errno : EIO;
      write_failed_ = true;
      break;
    }
    done += static_cast<size_t>(n);
  }
  // The buffer is emptied after a failure too, so it does not keep growing while the profile runs
  // on to its end.
  buf_.clear();
  if (write_failed_) errno = write_errno_;
  return !write_failed_;
}

// The op counts can add up to less than the requests: with 3000 requests and a stop two before the
// last, the stopping line and the two after it are left out, which gives 2997.
std::string LineSink::stats(std::string_view profile, uint64_t seed) const {
  char line[128];
  std::string out = "gen " + std::string(profile) + ": " + std::to_string(requests_) +
                    (requests_ == 1 ? " request, " : " requests, ") + std::to_string(skipped_) +
                    (skipped_ == 1 ? " skipped line, seed " : " skipped lines, seed ") +
                    std::to_string(seed) + "\n";
  for (int op = 0; op <= OP_LAST; ++op) {
    if (ops_[op] == 0) continue;
    std::snprintf(line, sizeof line, "  op %2d %-16s %10llu\n", op, op_format(op).name.data(),
                  static_cast<unsigned long long>(ops_[op]));
    out += line;
  }
  std::snprintf(line, sizeof line, "  pid -1 requests          %10llu\n",
                static_cast<unsigned long long>(all_procs_));
  out += line;
  out += "expected failure lines: " + std::to_string(failure_lines_) + "\n";
  return out;
}

}  // namespace gen

namespace {

// What --help says before the options.
constexpr const char* kGenAbout =
    "Writes a request file for ptsim: the same bytes for the same arguments on\n"
    "every machine.  Every line is input the request format defines, and ptsim\n"
    "carries out every file to its end (status 0) but one edges seed in three\n"
    "(2, 5, 8, ...), whose first comment says that it stops the run: two\n"
    "requests before its last, an unsupported op_type ends it with status 255.\n"
    "\n"
    "Profiles:\n"
    "  edges   (default) the corners where implementations of the request\n"
    "          format and the table rules tend to disagree: every refusal and\n"
    "          error message, number bases carried from one message, process\n"
    "          or request to the next, ranges ending on page and block\n"
    "          boundaries, frames at the 44-bit limit, every accepted number\n"
    "          form, comments, empty and CRLF lines\n"
    "  mix     a realistic operating-system workload (the benchmark's)\n"
    "  access  filled tables, then mostly multi-page accesses\n"
    "  empty   cheap requests on 64 pages per process\n"
    "  full    the same requests with every lv2 entry mapped\n";

struct Profile {
  const char* name;
  void (*write)(gen::LineSink&, uint64_t);
};
// The first entry is the default of GenOptions, and messages list the names in this order. A new
// profile also needs its lines in kGenAbout.
constexpr Profile kProfiles[] = {
    {"edges", gen::write_edges}, {"mix", gen::write_mix},   {"access", gen::write_access},
    {"empty", gen::write_empty}, {"full", gen::write_full},
};

// The first comment of a file: the command that writes it, and for an
// edges file that stops the run, how.
std::string first_comment(const Profile& p, uint64_t seed, uint64_t lines) {
  std::string s = "# " + gen_command(p.name, seed, lines);
  if (p.write != gen::write_edges) return s;
  // Asked before anything is generated, so it has to agree with what write_edges later does for
  // the same seed and limit.
  const gen::EdgesStop stop = gen::edges_stop(seed, lines);
  if (!stop.stops) return s;
  return s + " (ends by stopping the run: an unsupported op_type " +
         (stop.negative ? "below 0" : "above 10") +
         " two requests before the last, status 255, the stopping diagnostics in " +
         (stop.hex ? "hexadecimal" : "decimal") + ")";
}

const Profile* find_profile(std::string_view name) {
  for (const Profile& p : kProfiles) {
    if (name == p.name) return &p;
  }
  return nullptr;
}

}  // namespace

// Accepts digits only, so no sign, space or suffix; leading zeros are fine. 18446744073709551616,
// which is 2^64, is refused as out of range. On failure out keeps its old value, so a default
// survives.
bool parse_u64(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
  }
  const auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && ptr == s.data() + s.size();
}

namespace {

struct GenOptions {
  const Profile* profile = &kProfiles[0];
  uint64_t seed = 1;
  uint64_t lines = 3000;
  std::string output;  // empty: standard output
  bool stats = false;
};

// Picks the profile named value for o; the reason when there is none.
std::string take_profile(std::string_view value, GenOptions& o) {
  // On an unknown name the profile stays null, so the caller must not go on with o after a reason
  // is returned.
  o.profile = nullptr;
  for (const Profile& p : kProfiles) {
    if (value == p.name) o.profile = &p;
  }
  if (o.profile != nullptr) return {};
  return unknown_profile(value);
}

}  // namespace

Option number_option(std::string_view name, std::string_view help, uint64_t& n) {
  // The callback holds a reference to n and a view of name, so both must outlive the Option. An
  // empty string means success.
  return {name, "N", help, [name, &n](std::string_view value) {
            if (parse_u64(value, n)) return std::string();
            return std::string(name) + " is not a decimal number: " + quoted(value);
          }};
}

namespace {

// gen's command line, read into o; gen takes no operands.
CommandLine gen_command_line(GenOptions& o) {
  // The options write straight into o through captured references, so o must outlive the returned
  // command line.
  return {"gen",
          "",
          kGenAbout,
          {{"--profile", "NAME", "one of the profiles above (default edges)",
            [&o](std::string_view value) { return take_profile(value, o); }},
           number_option("--seed", "seed of the generator, a decimal number (default 1)", o.seed),
           number_option("--lines",
                         "request lines to write (default 3000); comment and empty\n"
                         "lines, which ptsim skips, come on top",
                         o.lines),
           {"--output", "FILE", "write to FILE instead of standard output",
            [&o](std::string_view value) {
              // An empty name is refused because an empty output already stands for standard
              // output, and the request would silently go there.
              if (value.empty()) return std::string("--output needs a file name");
              o.output = std::string(value);
              return std::string();
            }},
           flag_option("--stats",
                       "print how many requests of each op_type were written,\n"
                       "and the result lines that will report a failure, to\n"
                       "standard error",
                       o.stats)},
          "Exit status: 0 written, 2 bad usage or a write error.\n",
          0};
}

CommandLine gen_unbound() {
  // Static because the returned command line keeps references to it; a plain local would be gone
  // by then.
  static GenOptions unread;
  return gen_command_line(unread);
}

// Reads gen's arguments into o.  Returns -1 when gen goes on, otherwise the
// status it exits with (help printed, or a usage error reported).
int parse_gen_options(const std::vector<std::string_view>& args, GenOptions& o) {
  std::vector<std::string_view> operands;
  return scan_command_line(args, gen_command_line(o), operands);
}

}  // namespace

std::vector<std::string_view> gen_profiles() {
  std::vector<std::string_view> names;
  for (const Profile& p : kProfiles) names.emplace_back(p.name);
  return names;
}

std::string unknown_profile(std::string_view name) {
  std::string known;
  const size_t n = std::size(kProfiles);
  for (size_t i = 0; i < n; ++i) {
    // Gives "edges, mix, access, empty or full".
    known += i == 0 ? "" : i + 1 == n ? " or " : ", ";
    known += kProfiles[i].name;
  }
  return "unknown profile: " + quoted(name) + " (" + known + ")";
}

std::string gen_command(std::string_view profile, uint64_t seed, uint64_t lines) {
  return "ptsim-inspect gen --profile " + std::string(profile) + " --seed " +
         std::to_string(seed) + " --lines " + std::to_string(lines);
}

// For callers that have their own fd, which stays open. On false, errno is EINVAL for an unknown
// profile, otherwise the first write error.
bool gen_request_file(std::string_view profile, uint64_t seed, uint64_t lines, int fd) {
  const Profile* p = find_profile(profile);
  if (p == nullptr) {
    errno = EINVAL;
    return false;
  }
  gen::LineSink sink(fd, lines);
  sink.heading(first_comment(*p, seed, lines));
  p->write(sink, seed);
  return sink.flush();
}

int run_gen(const std::vector<std::string_view>& args) {
  GenOptions o;
  if (const int status = parse_gen_options(args, o); status >= 0) return status;

  int fd = STDOUT_FILENO;
  if (!o.output.empty() && o.output != "-") {
    fd = open_output_file(o.output.c_str(), nullptr, 0);
    if (fd < 0) {
      file_error("cannot create output file", o.output, errno);
      return kStatusTrouble;
    }
  }
  gen::LineSink sink(fd, o.lines);
  sink.heading(first_comment(*o.profile, o.seed, o.lines));
  o.profile->write(sink, o.seed);
  bool ok = sink.flush();
  // Saved at once, since close() may overwrite errno.
  int err = errno;
  // The file is closed even after a failed write, but a close error is reported only if no write
  // error came before it.
  if (fd != STDOUT_FILENO && ::close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    if (reader_gone(fd, err)) return kStatusTrouble;
    file_error("cannot write the request file", o.output.empty() ? "standard output" : o.output,
               err);
    return kStatusTrouble;
  }
  // Goes to standard error because standard output may be carrying the request file.
  if (o.stats) std::fputs(sink.stats(o.profile->name, o.seed).c_str(), stderr);
  return kStatusOk;
}

// extern is needed because a const object at namespace scope is otherwise local to its source
// file.
extern const Subcommand kGenCommand{
    "gen", gen_unbound,
    "write a seeded request file (the corners of the rules, or a benchmark)", 2, run_gen};

}  // namespace ptsim::inspect
