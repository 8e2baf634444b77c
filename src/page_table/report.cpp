// Table summaries for the result file.
#include "page_table.h"

#include <cstring>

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

// A result-file summary line at p: "COUNT 0xCHECKSUM" and a line feed.
// Always inlined: a call for each of a block's lines costs about ten
// instructions more.
__attribute__((always_inline)) inline char* write_summary_line(char* p, const LevelSummary& s) {
  p = OutStream::format(p, s.count, false, true);
  *p++ = ' ';
  p = OutStream::format(p, s.checksum, true, true);
  *p++ = '\n';
  return p;
}

}  // namespace

void PageTable::format_upper_lines() const {
  char* p = write_summary_line(upper_text_, sums_[LV0]);
  p = write_summary_line(p, sums_[LV1]);
  upper_len_ = static_cast<size_t>(p - upper_text_);
}

// The summaries are kept up to date by every write, so a report costs the
// same whatever the tables hold; a result stream (one that shows the 0x
// base) gets text formatted once per change of the summaries.
void PageTable::report(OutStream& stream) const { report_all(stream, this, 1); }

// The three lines of one table, for report_all: lv0 and lv1 as one copy,
// lv2 formatted straight into the stream.
inline void PageTable::report_lines(OutStream& stream, const PageTable& table) {
  if ((table.report_stale_ & 3) != 0) table.format_upper_lines();
  table.report_stale_ = 0;
  stream.put_upto<kUpperText>(table.upper_text_, table.upper_len_);
  stream.put_line([&table](char* p) { return write_summary_line(p, table.sums_[LV2]); });
}

inline char* PageTable::write_lines(char* p, const PageTable& table) {
  if ((table.report_stale_ & 3) != 0) table.format_upper_lines();
  table.report_stale_ = 0;
  std::memcpy(p, table.upper_text_, kUpperText);
  return write_summary_line(p + table.upper_len_, table.sums_[LV2]);
}

// The usual block goes to a result stream with room for all of it in one
// piece: one test for room instead of eight, and no count formatted for the
// fixed "9" (about 40 instructions a request).  Otherwise it is written piece
// by piece, so that a full buffer is flushed where it always was.
void PageTable::report_block(OutStream& stream, const PageTable* tables) {
  static_assert(NUM_PROCS == 3);
  if (stream.show_base() && stream.has_room(kMaxBlock)) {
    stream.put_unchecked([tables](char* p) {
      std::memcpy(p, "9\n", 2);
      p = write_lines(p + 2, tables[0]);
      p = write_lines(p, tables[1]);
      return write_lines(p, tables[2]);
    });
    stream << dec;
    return;
  }
  stream << dec << int32_t{9} << lf;
  report_all(stream, tables, NUM_PROCS);
}

// lv0 and lv1 lines are copied from text made again only when their level
// changed, which is rare, so that test is predictable.  Whether an lv2 line
// changed since the last block follows the data (every access may set an
// accessed bit), and a mispredicted test costs about what formatting the
// line does, so the lv2 line is formatted every time, with no test.
void PageTable::report_all(OutStream& stream, const PageTable* tables, int n) {
  if (!stream.show_base()) {
    for (int t = 0; t < n; ++t) {
      for (const LevelSummary& s : tables[t].sums_) report_level(stream, s);
    }
    return;
  }
  stream << dec;
  if (n == NUM_PROCS) {
    // The usual block, unrolled: a loop over the tables would end with a
    // branch the predictor misses about once a block.
    report_lines(stream, tables[0]);
    report_lines(stream, tables[1]);
    report_lines(stream, tables[2]);
    return;
  }
  for (int t = 0; t < n; ++t) report_lines(stream, tables[t]);
}

}  // namespace ptsim
