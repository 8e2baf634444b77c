// The outputs of a finished trial kept in a directory of their own, as
// compare --keep and grade leave them.
#pragma once

#include <cstddef>
#include <string>

#include "run/runner.h"

namespace ptsim::inspect {

// The name of the directory that keeps the outputs of the i-th request file
// (from 0) at path: INDEX-NAME, NAME the path's last part.
std::string kept_dir_name(size_t i, const std::string& path);
// Keeps both sides' outputs of a finished trial in parent/name (expected.*
// and candidate.*, kept_file_name's names): written into a fresh directory
// beside it, which then takes the place of an earlier one of that name
// whole.  Returns that directory, or "" after reporting (messages starting
// with what).
std::string keep_trial(const std::string& parent, const std::string& name, const Trial& t,
                       const char* what);

}  // namespace ptsim::inspect
