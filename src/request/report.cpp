// The result file's blocks.
#include "request/report.h"

#include "format/result_block.h"
#include "request/request.h"

namespace ptsim {

// Every table is summarised, whichever process the request addressed.
void report_pts(OutStream& stream, const int32_t& ret) {
  report_pts_after(stream, ret, proc_vms[0]);
}

namespace {

// The block of a request that failed.  Out of line, so that the usual block
// saves no registers for it.
__attribute__((noinline)) void report_failure(OutStream& stream) {
  write_failure_block(stream);
}

}  // namespace

void report_pts_after(OutStream& stream, const int32_t& ret, const PageTable& changed) {
  if (ret != 0) return report_failure(stream);
  PageTable::report_block(stream, proc_vms, changed);
}

void report_macc(OutStream& stream, const int32_t& ret, const uint64_t& pa) {
  write_access_line(stream, ret, pa);
}

}  // namespace ptsim
