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
// same whatever the tables hold; a result stream (one that shows the 0x
// base) gets text formatted once per change of the summaries.
void PageTable::report(OutStream& stream) const {
  if (!stream.show_base()) {
    for (const LevelSummary& s : sums_) report_level(stream, s);
    return;
  }
  stream << dec;
  for (int level = LV0; level <= LV2; ++level) {
    if ((report_stale_ & (1u << level)) != 0) {
      const LevelSummary& s = sums_[level];
      char* const start = report_text_[level];
      char* p = OutStream::format(start, s.count, false, true);
      *p++ = ' ';
      p = OutStream::format(p, s.checksum, true, true);
      *p++ = '\n';
      report_len_[level] = static_cast<size_t>(p - start);
    }
    stream.put_upto<kReportLine>(report_text_[level], report_len_[level]);
  }
  report_stale_ = 0;
}

}  // namespace ptsim
