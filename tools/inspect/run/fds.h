// Byte-level helpers on the unnamed files of a run (see runner.h for the
// files themselves: Fd, unnamed_file, private_copy).
#pragma once

#include <cstdint>

namespace ptsim::inspect {

// Copies all of from (read from its start) to to; false with errno set.
bool copy_from_start(int from, int to);

// The size of the file at fd; 0 when there is none or it cannot be told.
uint64_t file_size(int fd);

// Makes an unnamed file unchangeable through any descriptor.
bool seal(int fd);

}  // namespace ptsim::inspect
