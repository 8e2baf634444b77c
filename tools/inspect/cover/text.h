// The text tests of cover's detection.
#pragma once

#include <string_view>

namespace ptsim::inspect {

inline bool starts_with(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}
inline bool has(std::string_view s, std::string_view p) {
  return s.find(p) != std::string_view::npos;
}

}  // namespace ptsim::inspect
