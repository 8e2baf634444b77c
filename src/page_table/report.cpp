// Table summaries for the result file.
#include "page_table.h"

namespace ptsim {

// Every leaf of the array counts, reachable from lv0 or not; the checksum
// XORs each leaf's value shifted left by its index modulo 10.
LevelSummary summarize_level(const PageTableEntry* entries, int n) {
  LevelSummary s;
  for (int i = 0; i < n; ++i) {
    const PageTableEntry& e = entries[i];
    if (!e.is_leaf()) continue;
    ++s.count;
    s.checksum ^= e.raw << (i % 10);
  }
  return s;
}

namespace {

void report_level(OutStream& stream, const LevelSummary& s) {
  stream << dec << s.count << " " << hex << s.checksum << dec << lf;
}

}  // namespace

void PageTable::report(OutStream& stream) const {
  report_level(stream, summarize_level(lv0.get(), LV0_ENTRIES));
  report_level(stream, summarize_level(lv1.get(), LV1_ENTRIES));
  report_level(stream, summarize_level(lv2.get(), LV2_ENTRIES));
}

}  // namespace ptsim
