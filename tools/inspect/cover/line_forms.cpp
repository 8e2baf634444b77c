// The forms of request lines the format accepts, as the corners name them:
// comments, blanks and tabs, carriage returns, fields past those taken,
// number forms; and a file whose last line has no line feed.
#include "cover/line_forms.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "cover/text.h"
#include "request/request.h"

namespace ptsim::inspect {

namespace {

constexpr bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}

// The number of fields (pid and op_type included) each op_type takes, found
// by asking the parser for the shortest prefix of a line it accepts.
int taken_fields(int op, const std::vector<std::string_view>& words) {
  static std::array<int, OP_LAST + 1> known{};
  int& n = known[static_cast<size_t>(op)];
  if (n != 0) return n;
  std::string prefix;
  for (size_t k = 0; k < words.size(); ++k) {
    if (k != 0) prefix += ' ';
    prefix += words[k];
    Request q;
    std::string why;
    if (parse_request(prefix, q, why) == ParseResult::ok) return n = static_cast<int>(k + 1);
  }
  return static_cast<int>(words.size());
}

}  // namespace

void skipped_form(std::string_view line, Corners& hit) {
  const auto mark = [&](Corner c) { hit.set(static_cast<size_t>(c)); };
  if (line.empty()) {
    mark(Corner::form_empty_line);
    return;
  }
  if (line[0] != '#') return;
  mark(Corner::form_comment);
  if (line.back() == '\r') mark(Corner::form_comment_crlf);
  if (line.size() > 1 && (line[1] == '-' || (line[1] >= '0' && line[1] <= '9'))) {
    mark(Corner::form_comment_request);
  }
}

void request_form(std::string_view line, int op, Corners& hit) {
  const auto mark = [&](Corner c) { hit.set(static_cast<size_t>(c)); };
  std::vector<std::string_view> words;
  std::vector<std::string_view> gaps;  // the white space before each word
  size_t i = 0;
  while (i < line.size()) {
    const size_t gap = i;
    while (i < line.size() && is_blank(line[i])) ++i;
    if (i == line.size()) break;
    gaps.push_back(line.substr(gap, i - gap));
    const size_t w = i;
    while (i < line.size() && !is_blank(line[i])) ++i;
    words.push_back(line.substr(w, i - w));
  }
  if (words.empty()) return;
  if (!gaps[0].empty()) mark(Corner::form_leading_space);
  if (line.back() == '\r') mark(Corner::form_crlf);
  const size_t taken = static_cast<size_t>(taken_fields(op, words));
  if (words.size() > taken) mark(Corner::form_extra_fields);
  for (size_t k = 0; k < taken && k < words.size(); ++k) {
    if (k > 0) {
      const std::string_view g = gaps[k];
      if (g.size() >= 2) mark(Corner::form_blank_run);
      if (has(g, "\t")) mark(Corner::form_tab);
      if (has(g, "\v") || has(g, "\f")) mark(Corner::form_other_space);
    }
    std::string_view w = words[k];
    if (k < 2) {  // pid and op_type, in decimal
      if (!w.empty() && (w[0] == '-' || w[0] == '+')) w.remove_prefix(1);
      if (w.size() > 1 && w[0] == '0') mark(Corner::form_dec_leading_zero);
      continue;
    }
    if (starts_with(w, "0x")) mark(Corner::form_0x);
    if (starts_with(w, "0X")) mark(Corner::form_0X);
    if (starts_with(w, "0x") || starts_with(w, "0X")) w.remove_prefix(2);
    for (const char c : w) {
      if (c >= 'A' && c <= 'F') mark(Corner::form_upper_hex);
    }
    if (w.size() > 1 && w[0] == '0') mark(Corner::form_hex_leading_zero);
  }
}

// Whether the file at fd is a regular file whose last byte is not a line feed.
bool ends_without_line_feed(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return false;
  char c = '\n';
  return ::pread(fd, &c, 1, st.st_size - 1) == 1 && c != '\n';
}

}  // namespace ptsim::inspect
