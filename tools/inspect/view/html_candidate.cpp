// The candidate's part of html's page data, as JSON.
#include "view/html_candidate.h"

#include <string>

#include "base/json.h"

namespace ptsim::inspect::page {

std::string candidate_json(const CandidateSide& c, const std::string& request_path) {
  std::string out = ",\n\"candidate\": {\"dir\": " + json_string(c.outputs.dir) +
                    ", \"command\": " +
                    json_string(candidate_page_command(c.outputs.dir, request_path));
  const auto& st = c.outputs.text[static_cast<int>(Output::status)];
  out += ", \"status\": [" + json_string(c.expected[static_cast<int>(Output::status)]) + ", " +
         (st ? json_string(*st) : std::string("null")) + "]";
  uint64_t status_line = 0;
  for (const Difference& d : c.verdict.differences) {
    if (d.output == Output::status) status_line = d.request_line;
  }
  const bool status_differs =
      st && *st != c.expected[static_cast<int>(Output::status)];
  out += ", \"status_line\": " + std::string(status_differs ? std::to_string(status_line) : "null");
  out += ", \"no_result\": " + std::string(c.no_result ? "true" : "false");
  out += ", \"cut\": " + std::string(c.cut ? "true" : "false");
  out += ", \"first\": [" + c.first_json[0] + ", " + c.first_json[1] + ", " + c.first_json[2] +
         "], \"lines\": [";
  for (int k = 0; k < 3; ++k) out += (k > 0 ? ", " : "") + std::to_string(c.first_line[k]);
  out += "]";
  std::string safe;
  append_script_safe(safe, out);
  return safe + ",\n\"steps\": " + c.steps + "]}";
}

}  // namespace ptsim::inspect::page
