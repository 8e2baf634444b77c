/*
 * Builds one-line JSON text by appending to a string. The object's typed adders end in raw, which
 * escapes the key through json_string but takes the value as finished JSON; str() supplies the
 * closing brace.
 */
#include "base/json.h"

namespace ptsim::inspect {

std::string json_string(std::string_view s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\u00";
      out += kDigits[c >> 4];
      out += kDigits[c & 0xf];
    } else {
      out += ch;
    }
  }
  out += '"';
  return out;
}

JsonObject& JsonObject::raw(std::string_view key, std::string_view json) {
  // An empty out_ means no member yet: adding a as 1, then b as 2, leaves {"a": 1, "b": 2 without
  // its brace.
  out_ += out_.empty() ? "{" : ", ";
  out_ += json_string(key);
  out_ += ": ";
  out_ += json;
  return *this;
}

}  // namespace ptsim::inspect
