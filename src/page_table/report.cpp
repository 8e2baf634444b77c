// Table summaries for the result file.
#include "page_table/page_table.h"

#include "fast_paths.h"
#include "page_table/table_fast.h"

namespace ptsim {

LevelSummary summarize_level(const PageTableEntry* entries, int n) {
  LevelSummary s;
  for (int i = 0; i < n; ++i) {
    const PageTableEntry& e = entries[i];
    s.count += e.is_leaf();
    s.checksum ^= checksum_term(leaf_bits(e), checksum_shift(static_cast<uint64_t>(i)));
  }
  return s;
}

// The summaries are kept up to date by every write (store()), so a report
// costs the same whatever the tables hold.
void PageTable::report(OutStream& stream) const { report_all(stream, this, 1); }

void PageTable::report_all(OutStream& stream, const PageTable* tables, int n) {
  if constexpr (kFastPaths) return TableFast::report_all(stream, tables, n);
  report_all_plain(stream, tables, n);
}

void PageTable::report_block(OutStream& stream, const PageTable* tables,
                             const PageTable& first) {
  if constexpr (kFastPaths) return TableFast::report_block(stream, tables, first);
  report_block_plain(stream, tables);
}

// ---- The rules -----------------------------------------------------------------

// The block of a request that succeeded: the count of its lines, then each
// table's summary lines in turn, lv0, lv1, lv2, each formatted as it is
// written.
void PageTable::report_block_plain(OutStream& stream, const PageTable* tables) {
  OutStream::Burst(stream) << dec << kSuccessLines << lf;
  report_all_plain(stream, tables, NUM_PROCS);
}

void PageTable::report_all_plain(OutStream& stream, const PageTable* tables, int n) {
  for (int t = 0; t < n; ++t) {
    for (const LevelSummary& s : tables[t].sums_) write_summary_line(stream, s);
  }
}

}  // namespace ptsim
