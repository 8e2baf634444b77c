// The one escaper of bytes in messages and reports.
#include "base/escape.h"

namespace ptsim::inspect {

std::string quoted(std::string_view s) {
  std::string out(1, '"');
  out += escaped(s);
  out += '"';
  return out;
}

// Each half of the byte picks one digit: 0x1b gives 1 and b, so \x1b is appended. Two digits are
// written even for 0x00.
void append_byte_escape(std::string& out, unsigned char c) {
  static const char kDigits[] = "0123456789abcdef";
  out += "\\x";
  out += kDigits[c >> 4];
  out += kDigits[c & 0xf];
}

std::string escaped(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    // Unsigned, because a plain char may be signed: byte 0xe9 would then be negative and fail the
    // test against 0x7f.
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += ch;
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7f) {
      // A line feed has no branch of its own and comes out here as \x0a.
      append_byte_escape(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

}  // namespace ptsim::inspect
