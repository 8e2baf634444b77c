// The result file's blocks.
#include "request.h"

namespace ptsim {

// Every table is summarised, whichever process the request addressed.
void report_pts(OutStream& stream, const int32_t& ret) {
  if (ret != 0) {
    stream << dec << int32_t{1} << lf << int32_t{-1} << lf;
    return;
  }
  PageTable::report_block(stream, proc_vms);
}

void report_macc(OutStream& stream, const int32_t& ret, const uint64_t& pa) {
  OutStream::Burst line(stream);
  if (ret == 0) {
    line << "0 " << hex << hex_digits(pa);
  } else {
    line << dec << ret;
  }
  line << dec << lf;
}

}  // namespace ptsim
