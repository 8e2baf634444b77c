// The general request reader: any line, with the reason for a refusal.
#pragma once

#include <string>
#include <string_view>

#include "request/line_input.h"
#include "request/request.h"

namespace ptsim {

// Reads the request at text, which must be followed by a line feed and hold
// no other.  more is the rest of a partial line (its pieces are read on as
// far as the request needs), null for a whole line.  On `refused`, why
// names the problem.
ParseResult parse_general(const char* text, Request& req, std::string& why, LinePieces* more);

// parse_request by the general reader alone, without the fast reader that
// parse_request tries first for the common lines: for tests, which check
// that the two agree.
ParseResult parse_request_general(std::string_view line, Request& req, std::string& why);

// The line feed that follows every line a reader sees.
inline constexpr char kLineEnd = '\n';

// A copy of line that a reader can read where it lies: kLineHeadroom zero
// bytes, the line (any line feed in it made a space), a line feed and
// kLinePadding zero bytes.
class PaddedLine {
 public:
  explicit PaddedLine(std::string_view line);
  const char* text() const { return text_; }

 private:
  char local_[kLineHeadroom + 256 + kLinePadding];
  std::string copy_;
  char* text_ = local_ + kLineHeadroom;
};

}  // namespace ptsim
