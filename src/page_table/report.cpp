// Table summaries for the result file.
#include "page_table/page_table.h"

#include <cstring>

#include "fast_paths.h"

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

static_assert(LV2_ENTRIES <= kTabledCounts, "a level's count is copied from the table");

// The summaries are kept up to date by every write, so a report costs the
// same whatever the tables hold; a result stream (one that shows the 0x
// base) gets text formatted once per change of the summaries.
void PageTable::report(OutStream& stream) const { report_all(stream, this, 1); }

inline void PageTable::report_lines(OutStream& stream, const PageTable& table) {
  table.lines_.refresh(table.sums_);
  table.lines_.write(stream);
}

inline char* PageTable::put_lines(char* p, const PageTable& table) {
  table.lines_.refresh(table.sums_);
  return table.lines_.put(p);
}

// The usual block goes to a result stream with room for all of it in one
// piece: one test for room instead of eight, and the fixed header copied.
// Otherwise it is written piece by piece, so that a full buffer is flushed
// where it always was.  Flattened: the usual block is one piece of code with
// no calls, whatever the compiler would inline elsewhere.
__attribute__((flatten)) void PageTable::report_block(OutStream& stream,
                                                      const PageTable* tables,
                                                      const PageTable& first) {
  static_assert(NUM_PROCS == 3);
  if constexpr (!kFastPaths) return report_block_plain(stream, tables);
  if (stream.show_base() && stream.has_room(kMaxBlock)) {
    first.lines_.refresh(first.sums_);
    stream.put_unchecked([tables](char* p) {
      std::memcpy(p, kSuccessHeader, 2);
      p = put_lines(p + 2, tables[0]);
      p = put_lines(p, tables[1]);
      return put_lines(p, tables[2]);
    });
    stream << dec;
    return;
  }
  report_block_by_pieces(stream, tables);
}

// Out of line, so that the usual block saves no registers for it.
void PageTable::report_block_by_pieces(OutStream& stream, const PageTable* tables) {
  stream << dec << kSuccessLines << lf;
  report_all(stream, tables, NUM_PROCS);
}

// The block as its rule states it: the count of its lines, then each
// table's summary lines in turn, each formatted as it is written.
void PageTable::report_block_plain(OutStream& stream, const PageTable* tables) {
  OutStream::Burst(stream) << dec << kSuccessLines << lf;
  report_all_plain(stream, tables, NUM_PROCS);
}

void PageTable::report_all_plain(OutStream& stream, const PageTable* tables, int n) {
  for (int t = 0; t < n; ++t) {
    for (const LevelSummary& s : tables[t].sums_) write_summary_line(stream, s);
  }
}

// Each table's lines are copied from text made again only when a summary
// changed (see SummaryLines); a stream that does not show the base gets
// them formatted.
void PageTable::report_all(OutStream& stream, const PageTable* tables, int n) {
  if (!kFastPaths || !stream.show_base()) return report_all_plain(stream, tables, n);
  stream << dec;
  if (n == NUM_PROCS) {
    // The usual block, unrolled: a loop over the tables would end with a
    // branch that is hard to predict.
    report_lines(stream, tables[0]);
    report_lines(stream, tables[1]);
    report_lines(stream, tables[2]);
    return;
  }
  for (int t = 0; t < n; ++t) report_lines(stream, tables[t]);
}

}  // namespace ptsim
