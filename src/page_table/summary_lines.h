// The result-file text of one table's three summary lines, kept beside the
// table so that a report copies text rather than formats numbers.  It holds
// exactly what put_summary_line writes for the table's summaries, and is
// made again only after a summary has changed.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

#include "format/result_block.h"
#include "page_table/entry.h"
#include "stream/out_stream.h"

namespace ptsim {

class SummaryLines {
 public:
  // Records whether the summary of level changed.
  void note(Level level, bool changed) { stale_ |= unsigned{changed} << level; }
  // Records that every summary may have changed.
  void note_all() { stale_ = kAll; }
  // Keeps the lv2 line in step after its checksum, now checksum, changed in
  // bit `bit` (below 20) alone, or did not change: the count is the same,
  // and while the checksum has a digit above that bit's, so is the line's
  // length, and only that digit is written again.  Otherwise the line is
  // left to refresh().  Without a branch: the digit goes to a spare byte
  // when it is not the line's.
  void note_lv2_bit(uint64_t checksum, unsigned bit) {
    const unsigned digit = bit / 4;
    const bool same_len = (checksum >> (4 * digit + 4)) != 0;
    char* const at = same_len ? text_ + (last_digit_ - digit) : &spare_;
    *at = number_text::kHexPairs.text[2 * ((checksum >> (4 * digit)) & 0xf) + 1];
    stale_ |= unsigned{!same_len} << LV2;
  }

  // Brings the text up to date with sums, the table's summaries: all three
  // lines if lv0's or lv1's changed, else the lv2 line alone.
  __attribute__((always_inline)) void refresh(const LevelSummary (&sums)[NUM_LEVELS]) {
    if (stale_ == 0) return;
    if ((stale_ & (1u << LV0 | 1u << LV1)) != 0) {
      char* p = put_summary_line(text_, sums[LV0]);
      p = put_summary_line(p, sums[LV1]);
      upper_len_ = static_cast<size_t>(p - text_);
    }
    char* const end = put_summary_line(text_ + upper_len_, sums[LV2]);
    len_ = static_cast<size_t>(end - text_);
    last_digit_ = len_ - 2;
    stale_ = 0;
  }

  // The three lines at p, which has room for kText bytes; returns their end.
  // Only after refresh().
  char* put(char* p) const {
    std::memcpy(p, text_, kText);
    return p + len_;
  }
  // The three lines on stream: lv0 and lv1 as one copy, then lv2, each with
  // its own test for room, as when they are formatted straight into the
  // stream, so that a full buffer is flushed where it would be then.  Only
  // after refresh().
  void write(OutStream& stream) const {
    stream.put_upto<kUpperText>(text_, upper_len_);
    stream.put_line([this](char* p) {
      std::memcpy(p, text_ + upper_len_, kLv2Text);
      return p + (len_ - upper_len_);
    });
  }
  // The text as it stands, for tests.
  std::string_view text() const { return std::string_view(text_, len_); }

  // A line is a count, a space, 0x and 16 digits at most, and a line feed:
  // the lv0 and lv1 lines (counts of at most 4) kMaxUpperLine bytes, the
  // lv2 line (a count below 10000) kMaxLv2Line.  The lines are copied in
  // fixed sizes: lv2 as kLv2Text bytes, lv0 and lv1 as kUpperText, all three
  // as kText; formatting a line stores 16 digits whatever its number, which
  // the text has room for too.
  static constexpr size_t kMaxUpperLine = 1 + 1 + 18 + 1;
  static constexpr size_t kMaxLv2Line = 4 + 1 + 18 + 1;
  static constexpr size_t kUpperText = 64;
  static constexpr size_t kLv2Text = 32;
  static constexpr size_t kText = 80;
  static_assert(kUpperText >= 2 * kMaxUpperLine && kLv2Text >= kMaxLv2Line &&
                2 * kMaxUpperLine + kLv2Text <= kText && kUpperText <= kText);
  static_assert(LV1_ENTRIES < 10 && LV2_ENTRIES < 10000);

 private:
  static constexpr unsigned kAll = (1u << NUM_LEVELS) - 1;
  char text_[kText] = {};
  size_t upper_len_ = 0;  // the lv0 and lv1 lines
  size_t len_ = 0;        // all three
  // The lv2 checksum's last digit, before the line feed that ends the text
  // (anywhere in the text before the first refresh()).
  size_t last_digit_ = kText - 1;
  char spare_ = 0;  // note_lv2_bit's digit when it is not the line's
  unsigned stale_ = kAll;  // one bit a level whose summary changed
};

}  // namespace ptsim
