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

void PageTable::format_report_line(int level) const {
  const LevelSummary& s = sums_[level];
  char* const start = report_text_[level];
  char* p = OutStream::format(start, s.count, false, true);
  *p++ = ' ';
  p = OutStream::format(p, s.checksum, true, true);
  *p++ = '\n';
  report_len_[level] = static_cast<size_t>(p - start);
}

// The summaries are kept up to date by every write, so a report costs the
// same whatever the tables hold; a result stream (one that shows the 0x
// base) gets text formatted once per change of the summaries.
void PageTable::report(OutStream& stream) const { report_all(stream, this, 1); }

// The stale lines of all the tables are found from one mask, set bit by set
// bit, and every line is then one fixed-size copy: the branches on whether
// each of the nine lines changed, which follow the data, are saved.
void PageTable::report_all(OutStream& stream, const PageTable* tables, int n) {
  if (!stream.show_base()) {
    for (int t = 0; t < n; ++t) {
      for (const LevelSummary& s : tables[t].sums_) report_level(stream, s);
    }
    return;
  }
  stream << dec;
  uint64_t stale = 0;  // bit 3 * table + level
  for (int t = 0; t < n; ++t) stale |= uint64_t{tables[t].report_stale_} << (3 * t);
  for (; stale != 0; stale &= stale - 1) {
    const int bit = __builtin_ctzll(stale);
    tables[bit / 3].format_report_line(bit % 3);
  }
  for (int t = 0; t < n; ++t) {
    const PageTable& table = tables[t];
    table.report_stale_ = 0;
    for (int level = LV0; level <= LV2; ++level) {
      stream.put_upto<kReportLine>(table.report_text_[level], table.report_len_[level]);
    }
  }
}

}  // namespace ptsim
