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

// The decimal digits of every count a level can hold (it has at most
// LV2_ENTRIES entries), each in 4 bytes: a count is then one copy of 4
// bytes, where formatting one of three or four digits (a full table's)
// costs about fifteen instructions and two tests.
struct CountDigits {
  char digits[LV2_ENTRIES + 1][4] = {};
  constexpr CountDigits() {
    for (unsigned c = 0; c <= LV2_ENTRIES; ++c) {
      const unsigned n = length(c);
      for (unsigned k = 0, rest = c; k < n; ++k, rest /= 10) {
        digits[c][n - 1 - k] = static_cast<char>('0' + rest % 10);
      }
    }
  }
  static constexpr unsigned length(uint64_t c) {
    return 1u + unsigned{c >= 10} + unsigned{c >= 100} + unsigned{c >= 1000};
  }
};
constexpr CountDigits kCountDigits;

// A result-file summary line at p: "COUNT 0xCHECKSUM" and a line feed.
// Always inlined: a call for each of a block's lines costs about ten
// instructions more.
__attribute__((always_inline)) inline char* write_summary_line(char* p, const LevelSummary& s) {
  if (s.count <= LV2_ENTRIES) {
    std::memcpy(p, kCountDigits.digits[s.count], 4);
    p += CountDigits::length(s.count);
  } else {
    p = number_text::format(p, s.count, false, true);
  }
  *p++ = ' ';
  p = number_text::format(p, s.checksum, true, true);
  *p++ = '\n';
  return p;
}

}  // namespace

inline void PageTable::refresh_lines() const {
  if (report_stale_ == 0) return;
  if ((report_stale_ & 3) != 0) {
    char* p = write_summary_line(lines_text_, sums_[LV0]);
    p = write_summary_line(p, sums_[LV1]);
    upper_len_ = static_cast<size_t>(p - lines_text_);
  }
  char* const end = write_summary_line(lines_text_ + upper_len_, sums_[LV2]);
  lines_len_ = static_cast<size_t>(end - lines_text_);
  report_stale_ = 0;
}

// The summaries are kept up to date by every write, so a report costs the
// same whatever the tables hold; a result stream (one that shows the 0x
// base) gets text formatted once per change of the summaries.
void PageTable::report(OutStream& stream) const { report_all(stream, this, 1); }

// The three lines of one table, for report_all: lv0 and lv1 as one copy,
// then lv2, each with its own test for room as when they were formatted
// straight into the stream, so that a full buffer is flushed where it was.
inline void PageTable::report_lines(OutStream& stream, const PageTable& table) {
  table.refresh_lines();
  stream.put_upto<kUpperText>(table.lines_text_, table.upper_len_);
  stream.put_line([&table](char* p) {
    std::memcpy(p, table.lines_text_ + table.upper_len_, kLv2Text);
    return p + (table.lines_len_ - table.upper_len_);
  });
}

inline char* PageTable::write_lines(char* p, const PageTable& table) {
  table.refresh_lines();
  std::memcpy(p, table.lines_text_, kLinesText);
  return p + table.lines_len_;
}

// The usual block goes to a result stream with room for all of it in one
// piece: one test for room instead of eight, and no count formatted for the
// fixed "9" (about 40 instructions a request).  Otherwise it is written piece
// by piece, so that a full buffer is flushed where it always was.
void PageTable::report_block(OutStream& stream, const PageTable* tables,
                             const PageTable& first) {
  static_assert(NUM_PROCS == 3);
  if (stream.show_base() && stream.has_room(kMaxBlock)) {
    first.refresh_lines();
    stream.put_unchecked([tables](char* p) {
      std::memcpy(p, "9\n", 2);
      p = write_lines(p + 2, tables[0]);
      p = write_lines(p, tables[1]);
      return write_lines(p, tables[2]);
    });
    stream << dec;
    return;
  }
  report_block_by_pieces(stream, tables);
}

// Out of line, so that the usual block saves no registers for it.
void PageTable::report_block_by_pieces(OutStream& stream, const PageTable* tables) {
  stream << dec << int32_t{9} << lf;
  report_all(stream, tables, NUM_PROCS);
}

// Each table's lines are copied from text made again only when a summary
// changed (see refresh_lines).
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
