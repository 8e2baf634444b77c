// The trace stream (standard output) and the diagnostic stream (standard
// error) that the table operations write to.  Tests and the kit may point
// them at memory streams.
#pragma once

#include "stream/out_stream.h"

namespace ptsim {

extern OutStream* global_out;
extern OutStream* global_err;

}  // namespace ptsim
