// Which corners of the rules a request file reaches, found by replaying it
// through the library and looking at what each request wrote and changed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cover/corners.h"

namespace ptsim::inspect {

// What the replay of one request file reached.
struct FileCoverage {
  // For each corner, the number of request lines (comments and empty lines
  // included) that reached it.
  std::vector<uint64_t> times = std::vector<uint64_t>(kCornerCount, 0);
  uint64_t lines = 0;  // lines read
  // A line ptsim refuses as malformed (or with a pid outside -1 to 2): its
  // number, 0 if there is none, the reason and the line.  The corners of
  // the lines before it count.
  uint64_t malformed_line = 0;
  std::string malformed_why;
  std::string malformed_text;
  int read_error = 0;  // errno of a failed read, 0 if none

  bool reaches(Corner c) const { return times[static_cast<size_t>(c)] != 0; }
};

// Replays the request file open at fd, on the process tables, and counts
// the corners each of its lines reaches.
FileCoverage cover_request_file(int fd);

}  // namespace ptsim::inspect
