// The fast twin of run_request_plain (request.h), in dispatch_fast.cpp.
#pragma once

#include "request/request.h"

namespace ptsim {

// run_request_plain's bytes and changes, for a request of a supported
// op_type that the fast reader or the general reader has parsed.  Out of
// line: the request loop's common line has it inlined (req_handler_front).
__attribute__((noinline)) void run_request_fast(const Request& q, OutStream& result_stream);

}  // namespace ptsim
