// Fuzz target: arbitrary bytes as a request file, through the real request
// loop, on fresh tables.  Besides what the sanitizers catch (any touch of
// memory outside the level arrays, undefined behaviour), each run is checked
// for the properties every request file must keep:
//   - the run ends with 0 (end of input) or -1 (a refused line);
//   - the result file is well formed and holds exactly one block per line
//     carried out: a maintenance block "9" and nine summary lines or "1" and
//     "-1", an access line per process walked;
//   - a refusal names the refused line and is followed by the driver's
//     "ERROR: req_handler ret: " line; every diagnostic begins "ERROR: ";
//   - the trace has one request header per line carried out (and one for a
//     line refused for its op_type);
//   - every level's running summary equals a scan of its entries;
//   - read with a bound on the bytes of a line held and in short reads, as
//     ptsim reads a long line from a pipe, the run is the same, but for the
//     excerpt quoted of a refused line read in part.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <charconv>
#include <string>
#include <string_view>

#include "driver/driver.h"
#include "page_table/page_table.h"

namespace {

using ptsim::OutStream;

[[noreturn]] void fail(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "property violated: %s", what);
  if (!detail.empty()) {
    std::fprintf(stderr, ": \"%.*s\"", static_cast<int>(detail.size() > 200 ? 200 : detail.size()),
                 detail.data());
  }
  std::fputc('\n', stderr);
  std::abort();
}

constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The lines of a text the way the request loop sees them: split at line
// feeds, a last line without one still counts, an empty tail does not.
class Lines {
 public:
  explicit Lines(std::string_view text) : rest_(text) {}
  bool next(std::string_view& line) {
    if (rest_.empty()) return false;
    const size_t nl = rest_.find('\n');
    if (nl == std::string_view::npos) {
      line = rest_;
      rest_ = {};
    } else {
      line = rest_.substr(0, nl);
      rest_.remove_prefix(nl + 1);
    }
    return true;
  }
  bool done() const { return rest_.empty(); }

 private:
  std::string_view rest_;
};

// The first two white-space separated fields of a line as decimal integers.
bool leading_ints(std::string_view line, int64_t& a, int64_t& b) {
  int64_t* out[2] = {&a, &b};
  size_t i = 0;
  for (int k = 0; k < 2; ++k) {
    while (i < line.size() && is_space(line[i])) ++i;
    size_t j = i;
    while (j < line.size() && !is_space(line[j])) ++j;
    std::string_view tok = line.substr(i, j - i);
    // One optional sign, then digits.
    if (!tok.empty() && tok[0] == '+') {
      tok.remove_prefix(1);
      if (!tok.empty() && tok[0] == '-') return false;
    }
    if (tok.empty()) return false;
    auto [p, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), *out[k]);
    if (ec != std::errc() || p != tok.data() + tok.size()) return false;
    i = j;
  }
  return true;
}

constexpr bool fits_i32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

bool is_dec(std::string_view s) {
  if (s.empty()) return false;
  if (s == "0") return true;
  if (s[0] < '1' || s[0] > '9') return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

uint64_t dec_value(std::string_view s) {
  uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// "0", or "0x" and lower-case hexadecimal digits without a leading zero.
bool is_result_hex(std::string_view s) {
  if (s == "0") return true;
  if (s.size() < 3 || s.size() > 18 || s.substr(0, 2) != "0x" || s[2] == '0') return false;
  for (char c : s.substr(2))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Reads the result file a block at a time.
class ResultReader {
 public:
  explicit ResultReader(std::string_view text) : lines_(text) {
    if (!text.empty() && text.back() != '\n') fail("result file does not end with a line feed");
  }
  bool at_end() const { return lines_.done(); }

  std::string_view line() {
    std::string_view l;
    if (!lines_.next(l)) fail("result file ends inside a block");
    return l;
  }

  // "9" and nine summary lines (process 0, 1, 2; lv0, lv1, lv2), or "1" and "-1".
  void maintenance_block() {
    const std::string_view head = line();
    if (head == "1") {
      if (line() != "-1") fail("failed maintenance block without -1");
      return;
    }
    if (head != "9") fail("maintenance block head is neither 9 nor 1", head);
    static constexpr uint64_t kLevelSize[3] = {ptsim::LV0_ENTRIES, ptsim::LV1_ENTRIES,
                                               ptsim::LV2_ENTRIES};
    for (int i = 0; i < 9; ++i) {
      const std::string_view l = line();
      const size_t sp = l.find(' ');
      if (sp == std::string_view::npos) fail("summary line without a space", l);
      const std::string_view count = l.substr(0, sp), sum = l.substr(sp + 1);
      if (!is_dec(count) || !is_result_hex(sum)) fail("malformed summary line", l);
      const uint64_t n = dec_value(count);
      if (n > kLevelSize[i % 3]) fail("more leaves than entries in a level", l);
      if (n == 0 && sum != "0") fail("empty level with a non-zero checksum", l);
      // lv0 is only ever given the table-pointer flag byte.
      if (i % 3 == 0 && l != "0 0") fail("lv0 holds a leaf", l);
    }
  }

  // "0 <pa>" for success, otherwise -1 or minus the access error bits.
  void access_line() {
    const std::string_view l = line();
    if (l.substr(0, 2) == "0 ") {
      if (!is_result_hex(l.substr(2))) fail("malformed physical address", l);
      return;
    }
    if (l.size() < 2 || l[0] != '-' || !is_dec(l.substr(1))) fail("malformed access line", l);
    const uint64_t err = dec_value(l.substr(1));
    if (err != 1 && (err == 0 || err > 30 || err % 2 != 0)) fail("impossible access result", l);
  }

 private:
  Lines lines_;
};

// Text without its last line; text is empty or ends with a line feed.
std::string_view drop_last_line(std::string_view text) {
  if (text.size() < 2) return {};
  const size_t nl = text.rfind('\n', text.size() - 2);
  return nl == std::string_view::npos ? std::string_view{} : text.substr(0, nl + 1);
}
std::string_view last_line(std::string_view text) {
  return text.substr(drop_last_line(text).size());
}

// text without what follows the reason on its line "ERROR: line N: ...":
// the quoted excerpt of the refused line.
std::string without_excerpt(std::string_view text) {
  std::string s(text);
  const size_t line = s.find("ERROR: line ");
  if (line == std::string::npos) return s;
  const size_t quote = s.find(": \"", line);
  const size_t end = s.find('\n', line);
  if (quote < end) s.erase(quote, end - quote);
  return s;
}

size_t count_headers(std::string_view trace) {
  size_t n = 0;
  for (size_t at = trace.find("\n --- op_type: "); at != std::string_view::npos;
       at = trace.find("\n --- op_type: ", at + 1))
    ++n;
  return n;
}

struct Streams {
  OutStream trace;
  OutStream diag;
  OutStream result;
  Streams() {
    result.set_show_base(true);
    ptsim::global_out = &trace;
    ptsim::global_err = &diag;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Streams s;
  // Every run starts as a fresh process would: empty tables, decimal streams.
  const auto fresh = [] {
    for (ptsim::PageTable& t : ptsim::proc_vms) t.clear();
    s.trace << ptsim::dec;
    s.diag << ptsim::dec;
    s.result << ptsim::dec;
  };
  fresh();

  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ptsim::LineReader reader(input);
  const int32_t ret = ptsim::run_requests(reader, s.result);
  const std::string result = s.result.take();
  const std::string diag = s.diag.take();
  const std::string trace = s.trace.take();

  if (ret != 0 && ret != -1) fail("run ended with a status other than 0 and 255");

  // The summaries kept up to date entry by entry must equal a full scan.
  for (const ptsim::PageTable& t : ptsim::proc_vms) {
    if (!(t.summary(ptsim::LV0) == ptsim::summarize_level(&t.lv0_at(0), ptsim::LV0_ENTRIES)) ||
        !(t.summary(ptsim::LV1) == ptsim::summarize_level(&t.lv1_at(0), ptsim::LV1_ENTRIES)) ||
        !(t.summary(ptsim::LV2) == ptsim::summarize_level(&t.lv2_at(0), ptsim::LV2_ENTRIES))) {
      fail("a level summary differs from a scan of its entries");
    }
  }

  // Walk the request lines alongside the result file.
  ResultReader res(result);
  Lines lines(input);
  std::string_view line;
  uint64_t line_no = 0;
  uint64_t carried_out = 0;
  std::string_view refused;
  uint64_t refused_no = 0;
  while (lines.next(line)) {
    ++line_no;
    if (line.empty() || line[0] == '#' || line == "\r") continue;
    if (res.at_end()) {  // no block: this line must be the refused one
      refused = line;
      refused_no = line_no;
      break;
    }
    int64_t pid = 0, op = 0;
    if (!leading_ints(line, pid, op)) fail("a line without pid and op_type was carried out", line);
    if (pid < -1 || pid > 2) fail("a line with a pid outside -1..2 was carried out", line);
    if (op < 0 || op > 10) fail("a line with an unsupported op_type was carried out", line);
    ++carried_out;
    if (op == 10) {
      for (int p = pid == -1 ? 3 : 1; p > 0; --p) res.access_line();
    } else {
      res.maintenance_block();
    }
  }
  if (!res.at_end()) fail("result file holds more than the lines carried out");

  const std::string_view d(diag);
  if (!d.empty() && d.back() != '\n') fail("diagnostics do not end with a line feed");
  for (size_t at = 0; at < d.size(); at = d.find('\n', at) + 1) {
    if (d.substr(at, 7) != "ERROR: ") fail("diagnostic not starting with ERROR: ", d.substr(at));
  }

  uint64_t headers = carried_out;
  if (ret == 0) {
    if (refused_no != 0) fail("a line was neither carried out nor refused", refused);
    if (d.find("ERROR: req_handler ret: ") != std::string_view::npos)
      fail("driver's refusal message after a complete run");
  } else {
    if (refused_no == 0) fail("refusal without a refused line");
    if (!d.ends_with("ERROR: req_handler ret: -1\n") &&
        !d.ends_with("ERROR: req_handler ret: ffffffff\n"))
      fail("refusal not ended by the driver's message", d);
    // The line before the driver's message is the refusal itself.
    const std::string_view refusal = last_line(drop_last_line(d));
    int64_t pid = 0, op = 0;
    if (leading_ints(refused, pid, op) && fits_i32(pid) && fits_i32(op) && (op < 0 || op > 10)) {
      // The design's own refusal: header traced, op_type named.
      ++headers;
      if (!refusal.starts_with("ERROR: unsupported op_type: "))
        fail("unsupported op_type not reported", refused);
    } else if (!refusal.starts_with("ERROR: line " + std::to_string(refused_no) + ": ")) {
      fail("refusal does not name the refused line", refused);
    }
  }
  if (count_headers(trace) != headers) fail("trace headers do not match the lines carried out");

  // The same input read in pieces.
  fresh();
  ptsim::LineReader pieces(input, ptsim::kMinLineHeld, 1 + size % 61);
  const int32_t pieces_ret = ptsim::run_requests(pieces, s.result);
  if (pieces_ret != ret || s.result.take() != result || s.trace.take() != trace)
    fail("a run reading long lines in pieces differs from one holding them whole");
  const std::string pieces_diag = s.diag.take();
  if (refused.size() >= ptsim::kMinLineHeld ? without_excerpt(pieces_diag) != without_excerpt(diag)
                                            : pieces_diag != diag)
    fail("a run reading long lines in pieces gives other diagnostics", pieces_diag);
  return 0;
}
