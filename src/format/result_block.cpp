// Reading the result file back: the inverse of the writers in
// result_block.h, accepting exactly the forms they write.
#include "format/result_block.h"

namespace ptsim {

namespace {

// Decimal digits without leading zeros ("0" itself is one), at most 20.
bool read_dec(std::string_view s, uint64_t& v) {
  if (s.empty() || s.size() > 20 || (s[0] == '0' && s.size() > 1)) return false;
  uint64_t r = 0;
  for (const char c : s) {
    if (c < '0' || c > '9') return false;
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (r > (UINT64_MAX - d) / 10) return false;
    r = r * 10 + d;
  }
  v = r;
  return true;
}

// "0", or 0x and lower-case digits without leading zeros, at most 16.
bool read_hex(std::string_view s, uint64_t& v) {
  if (s == "0") {
    v = 0;
    return true;
  }
  if (s.size() < 3 || s.size() > 18 || s[0] != '0' || s[1] != 'x' || s[2] == '0') return false;
  uint64_t r = 0;
  for (const char c : s.substr(2)) {
    const bool digit = c >= '0' && c <= '9', letter = c >= 'a' && c <= 'f';
    if (!digit && !letter) return false;
    r = r << 4 | static_cast<uint64_t>(digit ? c - '0' : c - 'a' + 10);
  }
  v = r;
  return true;
}

// A signed 32-bit decimal: as read_dec, with a minus before a non-zero value.
bool read_dec32(std::string_view s, int32_t& v) {
  const bool negative = !s.empty() && s[0] == '-';
  uint64_t m = 0;
  if (!read_dec(negative ? s.substr(1) : s, m)) return false;
  if (negative ? (m == 0 || m > uint64_t{1} << 31) : m > INT32_MAX) return false;
  v = negative ? static_cast<int32_t>(-static_cast<int64_t>(m)) : static_cast<int32_t>(m);
  return true;
}

// The next line of text from at, without its line feed; false if text holds
// no further complete line.
bool next_line(std::string_view text, size_t& at, std::string_view& line) {
  const size_t nl = text.find('\n', at);
  if (nl == std::string_view::npos) return false;
  line = text.substr(at, nl - at);
  at = nl + 1;
  return true;
}

}  // namespace

bool read_block_header(std::string_view line, int32_t& lines_after) {
  int32_t n = 0;
  if (!read_dec32(line, n) || (n != kSuccessLines && n != kFailureLines)) return false;
  lines_after = n;
  return true;
}

bool read_summary_line(std::string_view line, LevelSummary& s) {
  const size_t space = line.find(' ');
  if (space == std::string_view::npos) return false;
  LevelSummary r;
  if (!read_dec(line.substr(0, space), r.count) || !read_hex(line.substr(space + 1), r.checksum)) {
    return false;
  }
  s = r;
  return true;
}

bool read_failure_line(std::string_view line) {
  int32_t v = 0;
  return read_dec32(line, v) && v == kFailureStatus;
}

bool read_access_line(std::string_view line, int32_t& ret, uint64_t& pa) {
  if (line.starts_with("0 ")) {
    uint64_t v = 0;
    if (!read_hex(line.substr(2), v)) return false;
    ret = 0;
    pa = v;
    return true;
  }
  int32_t r = 0;
  if (!read_dec32(line, r) || r >= 0) return false;
  ret = r;
  pa = 0;
  return true;
}

size_t read_summary_block(std::string_view text, SummaryBlock& block) {
  size_t at = 0;
  std::string_view line;
  int32_t n = 0;
  if (!next_line(text, at, line) || !read_block_header(line, n)) return 0;
  SummaryBlock b;
  if (n == kFailureLines) {
    if (!next_line(text, at, line) || !read_failure_line(line)) return 0;
    b.failed = true;
  } else {
    for (auto& process : b.levels) {
      for (LevelSummary& s : process) {
        if (!next_line(text, at, line) || !read_summary_line(line, s)) return 0;
      }
    }
  }
  block = b;
  return at;
}

}  // namespace ptsim
