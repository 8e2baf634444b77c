// How every message and report of the kit shows bytes it cannot show as is.
#pragma once

#include <string>
#include <string_view>

namespace ptsim::inspect {

// s for a one-line message: printable ASCII as is (with \ and " escaped),
// anything else as an escape sequence.
std::string escaped(std::string_view s);
// Appends byte c as the escape \xNN (two lower-case hexadecimal digits),
// as every message and report of the kit shows a byte it cannot show as is.
void append_byte_escape(std::string& out, unsigned char c);
// escaped(s) in double quotes.
std::string quoted(std::string_view s);

}  // namespace ptsim::inspect
