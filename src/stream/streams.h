// The run's two shared streams: the trace (standard output) and the
// diagnostics (standard error).  The table operations and the request
// handler write to them; tests and the kit may point them at memory streams.
#pragma once

#include "stream/out_stream.h"

namespace ptsim {

extern OutStream* global_out;
extern OutStream* global_err;

}  // namespace ptsim
