// Making the cached pieces of a walk's trace.
#include "page_table/walk_trace.h"

#include <cstring>

namespace ptsim {

namespace {

// Copies a fixed text of the trace to p; returns its end.
template <size_t N>
char* append(char* p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + (N - 1);
}

}  // namespace

void WalkTrace::make_start(Start& start, PageTableEntry e0, PageTableEntry e1) {
  const bool base = global_out->show_base();
  start.text[0] = '\n';
  char* p = append(start.text + 1, trace::kLv0);
  p = number_text::format(p, e0.raw, true, base);
  *p++ = '\n';
  if (e1.is_table()) {
    p = append(p, trace::kLv1);
    p = number_text::format(p, e1.raw, true, base);
    *p++ = '\n';
    p = append(p, trace::kCheckLv2);
    // The 0x of a passing lv2 entry (valid, so never 0) is stored after the
    // text and counted in pass_len only when the base is shown.
    std::memcpy(p, "0x", 2);
    start.pass_len = static_cast<uint8_t>(p - start.lines() + 2 * base);
    start.table_base = static_cast<uint8_t>(1 + base);
  } else {
    p = append(p, trace::kCheckHuge);
    p = number_text::format(p, e1.raw, true, base);
    p = append(p, trace::kErr);
    start.table_base = 0;
  }
  start.e0 = e0.raw;
  start.e1 = e1.raw;
  start.base = base;
  start.len = static_cast<uint8_t>(p - start.lines());
}

}  // namespace ptsim
