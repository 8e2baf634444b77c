// Table summaries for the result file.
#include "page_table.h"

namespace ptsim {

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

// The summaries are kept up to date by every write, so a report costs the
// same whatever the tables hold.
void PageTable::report(OutStream& stream) const {
  for (const LevelSummary& s : sums_) report_level(stream, s);
}

}  // namespace ptsim
