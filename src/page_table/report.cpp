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
  if (report_stale_) {
    char* p = report_text_;
    for (const LevelSummary& s : sums_) {
      p = OutStream::format(p, s.count, false, true);
      *p++ = ' ';
      p = OutStream::format(p, s.checksum, true, true);
      *p++ = '\n';
    }
    report_len_ = static_cast<size_t>(p - report_text_);
    report_stale_ = false;
  }
  stream << dec << std::string_view(report_text_, report_len_);
}

}  // namespace ptsim
