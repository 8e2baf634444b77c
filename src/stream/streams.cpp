// The run's trace and diagnostic streams.
#include "stream/streams.h"

namespace ptsim {

namespace {
// Standard output holds the trace, in large blocks; standard error holds the
// diagnostics, each written out as soon as its line ends and always after
// the trace written before it, so that on a shared terminal both appear in
// program order.
OutStream stdout_stream(1, 1 << 20);
OutStream stderr_stream(2, 1 << 12);
const bool streams_tied = (stderr_stream.tie_as_diagnostics(&stdout_stream), true);
}  // namespace

OutStream* global_out = &stdout_stream;
OutStream* global_err = &stderr_stream;

}  // namespace ptsim
