// What a PageTable keeps beside its entries for its fast paths, all in one
// place: the summary text the result file copies (SummaryLines), the start
// of each block's walk trace (WalkTrace), the lv0 and lv1 lines of a map or
// unmap per block (UpperLines), and one bit per lv2 entry that a reclaim
// pass would evict (EvictionBitmap).  Each holds exactly what the plain
// rules would work out from the entries, and the table's one write path
// keeps it in step (TableCaches::stored, TableCaches::marked).
#pragma once

#include <cstddef>
#include <cstdint>

#include "page_table/entry.h"
#include "page_table/summary_lines.h"
#include "page_table/walk_trace.h"

namespace ptsim {

// The text of a map's or unmap's lv0 and lv1 lines for one lv1 block:
// exactly what formatting e0 and e1 in the trace's show-base setting base
// writes, made again when any of the three differs from when it was made.
struct UpperLines {
  static constexpr size_t kCopy = 48;  // two lines of at most 4 + 18 + 1 bytes
  uint64_t e0 = 0, e1 = 0;
  uint8_t base = 2;  // the show-base setting it was made in; none yet
  uint8_t len = 0;
  char text[kCopy] = {};
  // Makes the text for e0 and e1 in the show-base setting base.
  __attribute__((noinline, cold)) void make(uint64_t e0, uint64_t e1, bool base);
};

// One bit per lv2 entry that a reclaim pass would evict (evictable(): v
// set, a clear), so that the pass costs what it evicts rather than a scan
// of every entry.
class EvictionBitmap {
 public:
  static constexpr size_t kWords = LV2_ENTRIES / 64;
  // Rewrites entry idx's bit for its new value.  No branch depends on the
  // entry: the bit is rewritten whether or not it changes.
  void note(uint64_t idx, PageTableEntry value) {
    const unsigned bit = static_cast<unsigned>(idx % 64);
    uint64_t& word = words_[idx / 64];
    word = (word & ~(uint64_t{1} << bit)) | uint64_t{evictable(value)} << bit;
  }
  // Every entry of lv2 block `block` evictable or not.
  void fill_block(size_t block, bool evict) {
    const uint64_t bits = evict ? ~uint64_t{0} : 0;
    for (size_t w = 0; w < size_t{BLOCK_ENTRIES} / 64; ++w) {
      words_[block * BLOCK_ENTRIES / 64 + w] = bits;
    }
  }
  // The word of entries 64 w to 64 w + 63, bit k for entry 64 w + k.
  uint64_t word(size_t w) const { return words_[w]; }
  void clear() {
    for (uint64_t& w : words_) w = 0;
  }

 private:
  uint64_t words_[kWords] = {};
};

class TableCaches {
 public:
  // An entry of level was stored: summary_changed when its level's summary
  // may have changed with it; for lv2, value is the entry's new value at idx.
  __attribute__((always_inline)) void stored(Level level, bool summary_changed, uint64_t idx,
                                            PageTableEntry value) {
    summary_.note(level, summary_changed);
    if (level == LV2) evictable_.note(idx, value);
  }
  // An access marked lv2 entry idx, now value: its accessed or dirty bit
  // was set, which changed the lv2 checksum, now checksum, in bit `bit`
  // alone.  The one changed digit of the kept summary text is rewritten at
  // once (see SummaryLines::note_lv2_bit), so that whether a table's text
  // must be made again for a result block follows only from the
  // maintenance requests.
  __attribute__((always_inline)) void marked(uint64_t idx, PageTableEntry value,
                                            uint64_t checksum, unsigned bit) {
    summary_.note_lv2_bit(checksum, bit);
    evictable_.note(idx, value);
  }
  // The 512 entries of lv2 block `block` were rewritten, each evictable or
  // not as evict says.
  void block_stored(size_t block, bool summary_changed, bool evict) {
    summary_.note(LV2, summary_changed);
    evictable_.fill_block(block, evict);
  }
  // Every entry was set to zero.
  void cleared() {
    summary_.note_all();
    evictable_.clear();
  }

  // The summary lines of sums, the table's summaries, made up to date.
  __attribute__((always_inline)) const SummaryLines& summary_text(
      const LevelSummary (&sums)[NUM_LEVELS]) const {
    summary_.refresh(sums);
    return summary_;
  }
  WalkTrace& walk_text() { return walk_; }
  UpperLines& upper_lines(uint64_t i1) { return upper_[i1 % LV1_ENTRIES]; }
  const EvictionBitmap& evictable() const { return evictable_; }

 private:
  // Made up to date when it is read, which a report does on a const table.
  mutable SummaryLines summary_;
  WalkTrace walk_;
  UpperLines upper_[LV1_ENTRIES];
  EvictionBitmap evictable_;
};

}  // namespace ptsim
