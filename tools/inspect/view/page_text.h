// The text helpers of html's page data: JSON made safe inside a <script>
// element, and outputs cut into lines.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"

namespace ptsim::inspect::page {

// In a <script> element the text "</" could end it: the data writes every
// "<" as the JSON escape \u003c, which only occurs inside strings.
inline void append_script_safe(std::string& out, std::string_view json) {
  size_t at = 0;
  for (size_t lt = json.find('<'); lt != std::string_view::npos; lt = json.find('<', at)) {
    out.append(json.substr(at, lt - at));
    out += "\\u003c";
    at = lt + 1;
  }
  out.append(json.substr(at));
}

inline void append_string(std::string& out, std::string_view s) {
  append_script_safe(out, json_string(s));
}

inline uint64_t count_lines(std::string_view text) {
  return static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
}

// The next n lines of text from at (fewer at its end), or all that is left
// with n = UINT64_MAX; at moves past them.
inline std::string_view take_lines(std::string_view text, size_t& at, uint64_t n) {
  const size_t from = std::min(at, text.size());
  size_t end = from;
  for (uint64_t k = 0; k < n && end < text.size(); ++k) {
    const size_t nl = text.find('\n', end);
    end = nl == std::string_view::npos ? text.size() : nl + 1;
  }
  at = end;
  return text.substr(from, end - from);
}

}  // namespace ptsim::inspect::page
