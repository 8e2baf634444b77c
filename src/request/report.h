// The result file's blocks as the dispatch writes them.
#pragma once

#include <cstdint>

#include "page_table/page_table.h"
#include "stream/out_stream.h"

namespace ptsim {

// report_pts for a request that addressed the one table changed (any of the
// three for a request that addressed them all): the same bytes, with that
// table's summary text made first.
void report_pts_after(OutStream& stream, const int32_t& ret, const PageTable& changed);

}  // namespace ptsim
