// The readers' entry points: the fast reader first, the general reader for
// every line it does not take (for every line, without fast paths).
#include <string>
#include <string_view>

#include "fast_paths.h"
#include "request/reader_fast.h"
#include "request/general_reader.h"
#include "request/request.h"

namespace ptsim {

ParseResult parse_request(std::string_view line, Request& req, std::string& why) {
  // The readers want the line followed by a line feed and padding.
  const PaddedLine padded(line);
  if (kFastPaths && reader_fast::parse_simple(padded.text(), line.size(), req)) {
    return ParseResult::ok;
  }
  return parse_general(padded.text(), req, why, nullptr);
}

// The fast reader takes a partial line only when every field its request
// needs ends inside the first part (see kWindow); the general reader reads
// on through the pieces.
ParseResult parse_request_line(std::string_view line, LinePieces& rest, Request& req,
                               std::string& why) {
  if (kFastPaths && reader_fast::parse_simple(line.data(), line.size(), req)) {
    return ParseResult::ok;
  }
  return parse_general(line.data(), req, why, rest.partial() ? &rest : nullptr);
}

}  // namespace ptsim
