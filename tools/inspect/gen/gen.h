// ptsim-inspect gen: the pieces its profiles share.  A profile decides what
// to request; the LineSink writes each line, carries it out on the process
// tables through the library's request handler, and keeps count.  So a
// profile learns what its requests did by looking at proc_vms, the same
// tables ptsim uses, and never by a rule of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/options.h"
#include "request/request.h"
#include "stream/out_stream.h"

namespace ptsim::inspect::gen {

// xoshiro256** seeded through splitmix64: a fixed algorithm, so the same
// seed gives the same numbers with every compiler and standard library
// (the std:: distributions do not promise that).
//
// The same numbers give the same file only if they are drawn in the same
// order, and C++ leaves unspecified the order in which the arguments of a
// call, or the operands of + or |, are evaluated: compilers differ.  So a
// profile never lets two draws (of Rng, or of a helper that draws) meet as
// arguments or operands of one expression; each gets a named local of its
// own, in the order the files have always had them.  A draw nested inside
// another's argument, or in the condition of ?:, is sequenced and fine.
class Rng {
 public:
  explicit Rng(uint64_t seed);

  uint64_t next();
  // Uniform in [0, n) for n > 0, without modulo bias.
  uint64_t below(uint64_t n);
  unsigned ubelow(unsigned n) { return static_cast<unsigned>(below(n)); }
  // True with probability p / 1000.
  bool per_mille(unsigned p) { return below(1000) < p; }
  // One of the n items of a list, uniformly.
  template <typename T, size_t N>
  const T& pick(const T (&items)[N]) {
    return items[below(N)];
  }

 private:
  uint64_t s_[4];
};

// Writes a request file and carries every request line out on proc_vms as
// ptsim would (trace and diagnostics go to the silenced library streams).
// The file holds exactly `limit` request lines: once they are written every
// further request is dropped, tables untouched, and room() is false.
// Comment and empty lines do not count towards the limit.
class LineSink {
 public:
  LineSink(int fd, uint64_t limit);

  bool room() const { return requests_ < limit_; }
  uint64_t requests() const { return requests_; }
  uint64_t limit() const { return limit_; }
  // A profile keeps room for its last lines by lowering the limit, then
  // raising it again.
  void set_limit(uint64_t limit) { limit_ = limit; }

  // Writes a request line (text without its line feed) and carries it out.
  // Returns false, writing nothing, when there is no room.  The line must be
  // one ptsim carries out: the profiles only write lines the request format
  // defines.
  bool request(std::string_view text);
  // Writes a line ptsim skips: a comment (text starts with '#') or an empty
  // line.  Nothing is written once there is no room.
  void skipped(std::string_view text);
  // The same, room or not: the file's first line.
  void heading(std::string_view text);
  // Writes a request line whose op_type is outside 0-10, which stops the
  // run (status 255), and carries it out.  Every request line written after
  // it is written only: ptsim never reads it.  False, writing nothing, when
  // there is no room.
  bool stop(std::string_view text);
  bool stopped() const { return stopped_; }

  // The outcome of the last request, as its result-file block shows it:
  // the number of lines that report a failure (0 when everything succeeded).
  uint64_t last_failures() const { return last_failures_; }

  // Writes out what is buffered; false (errno set to the first failed
  // write's) once a write has failed.
  bool flush();

  // The summary --stats prints: requests per op_type, pid -1 requests, and
  // the result lines that report a failure.
  std::string stats(std::string_view profile, uint64_t seed) const;

 private:
  static constexpr size_t kFlushAt = 1 << 20;
  void put_line(std::string_view text);
  // A profile wrote a line ptsim refuses or the format leaves undefined: a
  // fault in this program.
  [[noreturn]] static void refused_line(std::string_view text, const std::string& why);

  int fd_;
  uint64_t limit_;
  uint64_t requests_ = 0;
  uint64_t skipped_ = 0;
  uint64_t ops_[OP_LAST + 1] = {};
  uint64_t all_procs_ = 0;
  uint64_t failure_lines_ = 0;
  uint64_t last_failures_ = 0;
  bool write_failed_ = false;
  int write_errno_ = 0;  // of the first failed write
  bool stopped_ = false;
  std::string buf_;
  OutStream result_;  // the result file's blocks, read back after each request
};

// The profiles: each writes requests to sink until it has no room.
void write_mix(LineSink& sink, uint64_t seed);
void write_access(LineSink& sink, uint64_t seed);
void write_empty(LineSink& sink, uint64_t seed);
void write_full(LineSink& sink, uint64_t seed);
void write_edges(LineSink& sink, uint64_t seed);

// How an edges file of `lines` request lines ends: one seed in three (and
// only when there is room for its last lines) stops the run with an
// unsupported op_type, after a request that leaves the trace hexadecimal
// and, in every other such seed, a size error that leaves the diagnostics
// hexadecimal (the others write no size error at all).
struct EdgesStop {
  bool stops = false;
  bool hex = false;       // the stopping diagnostics in hexadecimal
  bool negative = false;  // an op_type below 0
};
EdgesStop edges_stop(uint64_t seed, uint64_t lines);

}  // namespace ptsim::inspect::gen

namespace ptsim::inspect {

// The profiles' names, "edges" first (the default).
std::vector<std::string_view> gen_profiles();
// The reason a profile named name is refused: "unknown profile: NAME (edges,
// mix, ... or full)".
std::string unknown_profile(std::string_view name);
// Writes the request file gen writes for these arguments to fd, its first
// line the comment that names them.  False (errno set) on a write error;
// profile must be one of gen_profiles().
bool gen_request_file(std::string_view profile, uint64_t seed, uint64_t lines, int fd);
// The command that writes that file again.
std::string gen_command(std::string_view profile, uint64_t seed, uint64_t lines);

// A decimal number of 64 bits, digits only.
bool parse_u64(std::string_view s, uint64_t& out);
// An option such as --seed or --lines, read into n; refused when its value
// is not a decimal number.
Option number_option(std::string_view name, std::string_view help, uint64_t& n);

}  // namespace ptsim::inspect
