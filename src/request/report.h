// The result file's blocks as the dispatch writes them.
#pragma once

#include <cstdint>

#include "page_table/page_table.h"
#include "stream/out_stream.h"

namespace ptsim {

// Writes a short message to stream as put(burst) puts it in a burst: a
// FitBurst when the stream has room, so that the message costs no test of
// whether the stream writes each line at once (a stream with room never
// does), otherwise an ordinary burst.  The bytes and the flushes are the
// same either way.
template <class Put>
__attribute__((always_inline)) inline void write_burst(OutStream& stream, Put put) {
  if (stream.has_room(0)) [[likely]] {
    OutStream::FitBurst b(stream);
    put(b);
  } else {
    OutStream::Burst b(stream);
    put(b);
  }
}

// report_pts for a request that addressed the one table changed (any of the
// three for a request that addressed them all): the same bytes, with that
// table's summary text made first.
void report_pts_after(OutStream& stream, const int32_t& ret, const PageTable& changed);

}  // namespace ptsim
