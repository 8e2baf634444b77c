// The first line where two result files differ, walked block by block in
// step with the request file.
#pragma once

#include <string>

#include "judge/block_cursor.h"
#include "replay/replay.h"

namespace ptsim::inspect {

// Walks two result files block by block in step with the request file and
// reports the first line where they differ: diff's report on standard
// output and its status.
int diff_walk(Replay& rp, const std::string& request_path, ResultFile& expected,
              ResultFile& actual);

}  // namespace ptsim::inspect
