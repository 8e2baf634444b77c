// The corners of a request line's form, from its text alone.
#pragma once

#include <bitset>
#include <string_view>

#include "cover/corners.h"

namespace ptsim::inspect {

using Corners = std::bitset<kCornerCount>;

// Marks in hit the form of a line the request loop skips: an empty line, a
// comment (with a carriage return, or looking like a request).
void skipped_form(std::string_view line, Corners& hit);
// Marks in hit the form of a request line of op_type op: blanks, tabs,
// carriage return, fields past those op takes, number forms.
void request_form(std::string_view line, int op, Corners& hit);
// Whether the file at fd is a regular file whose last byte is not a line feed.
bool ends_without_line_feed(int fd);

}  // namespace ptsim::inspect
