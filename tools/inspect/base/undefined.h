// Request lines whose behaviour the request format leaves to each
// implementation: where another implementation may part ways with ptsim
// without either being wrong.
#pragma once

#include <string>
#include <string_view>

#include "request/request.h"

namespace ptsim::inspect {

// Why a request line is undefined input, or none.
enum class Undefined {
  none,
  white_space,  // only white space, a lone carriage return too
  malformed,    // a field missing or not a number, a boolean not 0 or 1, a # after blanks
  pid,          // a pid other than -1, 0, 1, 2
  va,           // a va outside the modelled 8 MiB
  access,       // an access whose pages leave the modelled 8 MiB
};

// What ptsim's own reading of a line says of it.  A line it skips (empty,
// a comment) or carries out with every value in the model is defined, as
// is one it refuses for its op_type alone.
struct LineReading {
  bool skipped = false;  // the request loop skips it
  size_t length = 0;     // the line's length in bytes
  ParseResult parsed = ParseResult::ok;
  Request req;           // as parsed
  std::string why;       // the parser's reason for a refusal
};

// The reading of a whole line, by the library's parser.
LineReading read_line(std::string_view line);
// Whether, and why, a line so read is undefined input.
Undefined undefined_input(const LineReading& r);
inline Undefined undefined_input(std::string_view line) { return undefined_input(read_line(line)); }

// The reason in words: "a line of only white space", "a malformed line
// (missing va)", ...
std::string undefined_text(Undefined u, const LineReading& r);

}  // namespace ptsim::inspect
