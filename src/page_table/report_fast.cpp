// The fast twins of the result block (report.cpp): TableFast::report_block
// and TableFast::report_all write exactly the bytes of report_block_plain
// and report_all_plain, and flush where they do (see table_fast.h).
//
// Tricks, and the figure that pays for each (bench/README.md):
// - Summary lines are copied from text made again only after a summary
//   changed (SummaryLines, in TableCaches): about 20 instructions a table.
// - The usual block goes to a result stream with room for all of it in one
//   piece: one test for room instead of eight, its "9" copied: about 40
//   instructions.
// - The table a request addressed has its summary text made first: about a
//   third of a mispredicted branch.
#include <cstring>

#include "page_table/table_fast.h"

namespace ptsim {

static_assert(LV2_ENTRIES <= kTabledCounts, "a level's count is copied from the table");

namespace {

// At most the bytes of report_block on a result stream: "9\n" and per
// table three lines, the last table's copied as SummaryLines::kText.
constexpr size_t kMaxBlock = 2 + 2 * 3 * SummaryLines::kMaxLv2Line + SummaryLines::kText;

}  // namespace

inline void TableFast::report_lines(OutStream& stream, const PageTable& table) {
  table.caches_.summary_text(table.sums_).write(stream);
}

inline char* TableFast::put_lines(char* p, const PageTable& table) {
  return table.caches_.summary_text(table.sums_).put(p);
}

// The usual block goes to a result stream with room for all of it in one
// piece; otherwise it is written piece by piece, so that a full buffer is
// flushed where it always was.  Flattened: the usual block is one piece of
// code with no calls, whatever the compiler would inline elsewhere.  Aligned:
// where its tests lie moved the simulated mispredictions of `mix` by 0.03 a
// request (cachegrind's predictor is indexed by the branch's address).
__attribute__((flatten, aligned(64))) void TableFast::report_block(OutStream& stream,
                                                      const PageTable* tables,
                                                      const PageTable& first) {
  static_assert(NUM_PROCS == 3);
  if (stream.show_base() && stream.has_room(kMaxBlock)) {
    first.caches_.summary_text(first.sums_);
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
void TableFast::report_block_by_pieces(OutStream& stream, const PageTable* tables) {
  stream << dec << kSuccessLines << lf;
  report_all(stream, tables, NUM_PROCS);
}

// A stream that does not show the base (not a result stream) gets the lines
// formatted.
void TableFast::report_all(OutStream& stream, const PageTable* tables, int n) {
  if (!stream.show_base()) return PageTable::report_all_plain(stream, tables, n);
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
