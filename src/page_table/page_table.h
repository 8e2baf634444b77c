// The page-table model: one process's three-level table with every
// maintenance and access operation and its running summaries, and the three
// process tables of a run.  The entry vocabulary and its rules are in
// entry.h; the text the table caches for the result file and the trace is
// in summary_lines.h and walk_trace.h.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>

#include "fast_paths.h"
#include "format/result_block.h"
#include "page_table/entry.h"
#include "page_table/streams.h"
#include "page_table/summary_lines.h"
#include "page_table/walk_trace.h"
#include "stream/out_stream.h"

namespace ptsim {

// Summarises an array by scanning it: every leaf counts, reachable or not,
// and the checksum XORs each leaf's value shifted left by its index mod 10.
LevelSummary summarize_level(const PageTableEntry* entries, int n);

// What rewriting one lv2 block changes in its level's summary: the number
// of leaves it held, and per index k mod kCycle of its entries the XOR of
// the counted bits (leaf_bits) of entry k before and after, unshifted.
// checksum_shift repeats every kCycle indices, so each term is shifted once.
struct BlockTerms {
  static constexpr size_t kCycle = 10;
  uint64_t terms[kCycle] = {};
  uint64_t old_leaves = 0;
};
static_assert(checksum_shift(BlockTerms::kCycle) == 0 &&
              checksum_shift(BlockTerms::kCycle - 1) == BlockTerms::kCycle - 1);

// ---- One process's page table ------------------------------------------------

class PageTable {
 public:
  PageTable();
  virtual ~PageTable();
  PageTable(const PageTable&) = delete;
  PageTable& operator=(const PageTable&) = delete;

  // Each operation returns 0 on success and a negative status on failure.

  // Maps a 4 KiB or 2 MiB page at va to pa.  -1 on a bad size, an
  // out-of-model va, or a 4 KiB slot that already has a frame.
  int32_t handle_map(const uint64_t& size, const uint64_t& va, const uint64_t& pa,
                     const PTEAttribute& table_attr, const PTEAttribute& leaf_attr);
  // Clears the leaf (or lv1 entry) at va.  -1 if it is already all zero.
  int32_t handle_unmap(const uint64_t& size, const uint64_t& va);
  // Replaces the flag byte of the entry at va, whatever it holds.
  int32_t handle_update_attribute(const uint64_t& size, const uint64_t& va,
                                  const PTEAttribute& attr);

  // Sets v of the invalid leaf at va.  -1 (mostly with a message) otherwise.
  int32_t handle_swap_in(const uint64_t& size, const uint64_t& va);
  // Clears v of the valid leaf at va.  -1 otherwise.
  int32_t handle_swap_out(const uint64_t& size, const uint64_t& va);
  // Evicts every valid page whose accessed bit is clear.  Always 0.
  int32_t handle_swap_out_all();

  // Splits the huge page of block i1 (size must be 4096).
  int32_t handle_split(const uint64_t& size, const uint64_t& va);
  // Splits every huge-leaf block.  0, or -1 for a wrong size.
  int32_t handle_split_all(const uint64_t& size);
  // Promotes block i1 (size must be 0x200000).
  int32_t handle_promote(const uint64_t& size, const uint64_t& va, bool flag);
  // Promotes every table-pointer block.  0, or -1 for a wrong size.
  int32_t handle_promote_all(const uint64_t& size, bool flag);
  // Turns lv1[block] into a table pointer over 512 leaves.  -1 if it already is one.
  int32_t do_split_hugepage(const int32_t& block);
  // Merges the 512 leaves of block into one huge page.  -1 if they do not qualify.
  int32_t do_promote(const int32_t& block, const uint64_t& size, bool flag);

  // Translates the page holding va; pa receives the physical address.
  // 0, -1 without a translation (or, with a diagnostic, for a va outside
  // the model), or minus the access error.
  int32_t walk_page(const MemAccessReq& req, const uint64_t& va, uint64_t& pa);
  // Walks every page from va through va + size; pa receives va's address.
  // Flattened, so that the first page's mark is inlined.
  __attribute__((flatten)) int32_t walk_page_table(const MemAccessReq& req, const uint64_t& va,
                                                   const uint64_t& size, uint64_t& pa);
  // walk_page and walk_page_table by their rules alone: each page walked
  // from lv0, its lines formatted as they are written.  The same bytes, the
  // same status and pa and the same changes as those two; what a build
  // without fast paths (src/fast_paths.h) runs, and the tests' oracle.
  int32_t walk_page_plain(const MemAccessReq& req, const uint64_t& va, uint64_t& pa);
  int32_t walk_page_table_plain(const MemAccessReq& req, const uint64_t& va,
                                const uint64_t& size, uint64_t& pa);

  // Writes the three summary lines (lv0, lv1, lv2) of this table.
  void report(OutStream& stream) const;
  // Writes the summary lines of n tables in turn, as report() on each would.
  static void report_all(OutStream& stream, const PageTable* tables, int n);
  // Writes "9" and the nine summary lines of the NUM_PROCS tables, as
  // writing that count and then report_all would.  first is the table a
  // request addressed, when it addressed only one: whether a table's text
  // must be made again follows which one that was, so that table's text is
  // made first and the tests of the others are predictable.
  static void report_block(OutStream& stream, const PageTable* tables, const PageTable& first);
  // The summary of one level, kept up to date as entries change: equal to
  // summarize_level over that array at all times.
  const LevelSummary& summary(Level level) const { return sums_[level]; }

  // Sets every entry of the three levels to zero, as after construction.
  void clear();

  // Read access for tests and for tools that show the tables.
  const PageTableEntry& lv0_at(int i) const { return lv0[static_cast<size_t>(i)]; }
  const PageTableEntry& lv1_at(int i) const { return lv1[static_cast<size_t>(i)]; }
  const PageTableEntry& lv2_at(int i) const { return lv2[static_cast<size_t>(i)]; }

  // The text caches beside the table, for tests that compare them with
  // plainly formatted text.
  const SummaryLines& summary_lines() const {
    lines_.refresh(sums_);
    return lines_;
  }

 private:
  // Size check shared by map, unmap, attribute update and swaps.  Writes the
  // diagnostic and returns false for anything but 4 KiB and 2 MiB.  Both
  // checks are inline and their diagnostics out of line, as every
  // maintenance request makes both tests.
  static bool page_size_ok(const uint64_t& size) {
    return size == PAGE_SIZE || size == HUGE_PAGE_SIZE || size_refused(size);
  }
  // Writes the out-of-model diagnostic and returns false when va lies outside.
  static bool va_ok(const uint64_t& va) { return va_in_model(va) || va_refused(va); }
  // The diagnostics of those two; both return false.
  __attribute__((noinline, cold)) static bool size_refused(uint64_t size);
  __attribute__((noinline, cold)) static bool va_refused(uint64_t va);

  // The one write path for entries: stores value at lv[idx] and keeps that
  // level's summary, the reclaim bitmap and the summary text's staleness in
  // step.  Every change to an entry goes through here or through the two
  // specialised paths below, which keep the same things by the same rules.
  void store(Level level, uint64_t idx, PageTableEntry value);
  // The same for the 512 entries of lv2 block `block` at once: entry k
  // becomes value_of(k, its old value), whose flag byte must be flags.
  // Promotion and splitting rewrite a whole block with one flag byte, so
  // whether each new entry is a leaf or evictable is worked out once.
  template <class ValueOf>
  void store_block(size_t block, uint8_t flags, ValueOf value_of);
  // store_block by the one write path, entry by entry: what a build
  // without fast paths runs.
  template <class ValueOf>
  void store_each(size_t block, ValueOf value_of);
  // The bookkeeping of store_block once lv2 block `block` has been
  // rewritten with entries of flag byte flags, from the terms of the change.
  __attribute__((noinline)) void account_block(size_t block, uint8_t flags,
                                               const BlockTerms& change);
  // Sets the accessed or dirty bit (flag) of lv2[idx], which every access
  // sets; old_entry is lv2[idx] as the caller has just read it.  Those bits
  // make no entry a leaf or not, so only the checksum and the entry's
  // reclaim bit can change.
  __attribute__((always_inline)) void mark_access(uint64_t idx, PageTableEntry old_entry,
                                                 uint8_t flag);
  // Moves one entry's term in a level's summary from old to value at an
  // index whose checksum shift is shift; true when either is a leaf and the
  // entry changed, so the summary's text may have.  Without branches:
  // whether an entry is a leaf follows the data.
  static bool account(LevelSummary& s, PageTableEntry old, PageTableEntry value,
                      unsigned shift) {
    const uint64_t old_leaf = old.is_leaf(), new_leaf = value.is_leaf();
    s.count = s.count - old_leaf + new_leaf;
    s.checksum ^= checksum_term(leaf_bits(old) ^ leaf_bits(value), shift);
    return ((old_leaf | new_leaf) & uint64_t{old.raw != value.raw}) != 0;
  }
  // Rewrites lv2 entry idx's bit of the reclaim bitmap for its new value.
  // No branch depends on the entry: the bit is rewritten whether or not it
  // changes.
  void note_evictable(uint64_t idx, PageTableEntry value) {
    const unsigned bit = static_cast<unsigned>(idx % 64);
    uint64_t& word = evictable_[idx / 64];
    word = (word & ~(uint64_t{1} << bit)) | uint64_t{evictable(value)} << bit;
  }
  // store() for an entry that is usually left as it was: the same effect,
  // as storing an unchanged entry changes nothing (and without fast paths,
  // every entry is stored).
  void store_if_changed(Level level, uint64_t idx, PageTableEntry value) {
    if (!kFastPaths || array(level)[idx].raw != value.raw) store(level, idx, value);
  }
  // Sets or clears flag bits of an entry through store().
  void set_flag(Level level, uint64_t idx, uint8_t flag);
  void clear_flag(Level level, uint64_t idx, uint8_t flag);

  // The plain walk of the page holding va, for an access that needs the
  // flags need and sets mark: its lines, its check, and its mark when it
  // passes.
  int32_t walk_one_plain(uint8_t need, uint8_t mark, uint64_t va, uint64_t& pa);

  using CurVa = WalkTrace::CurVa;
  // walk_page with the access's needed flags and mark already worked out,
  // and with walk_page_table's cur_va line where kCurVa says.
  template <CurVa kCurVa>
  int32_t walk_one(uint8_t need, uint8_t mark, uint64_t va, uint64_t& pa);
  // walk_page_table's later pages from cur (below end) in the lv1 block of
  // the page just before it, which walk_one has passed: when that block is
  // a table, its lv0 and lv1 entries and their text are the ones that walk
  // used, so only each page's lv2 entry is read.  Returns the first page it
  // did not walk: end, the next block's first page, or a page whose walk
  // fails, for walk_one to redo.
  uint64_t walk_block_rest(uint8_t need, uint8_t mark, uint64_t cur, uint64_t end);
  // walk_block_rest's pages from cur to stop (the end of the access or of
  // the block whose text is start).
  __attribute__((noinline)) uint64_t walk_block_run(const WalkTrace::Start& start, uint8_t need,
                                                    uint8_t mark, uint64_t cur, uint64_t stop);
  // walk_block_rest's pages from cur to stop, each written piece by piece.
  __attribute__((noinline)) uint64_t pass_pages(const WalkTrace::Start& start, uint8_t need,
                                                uint8_t mark, uint64_t cur, uint64_t stop);
  // walk_page_table's first page when the access lies in the model and
  // that page is in a table block whose start text is made and passes at
  // lv2 with an entry of 32 bits, as most do.  False, with nothing done,
  // otherwise.
  __attribute__((always_inline)) bool walk_first(const MemAccessReq& req, uint64_t va,
                                                 uint64_t size, uint64_t& pa);
  // The end of pass_run's text and the index of the first lv2 entry it did
  // not walk.
  struct RunEnd {
    char* p;
    uint64_t i2;
  };
  // Writes at p, with no check for room, the lines of walk_page_table's
  // later pages with lv2 indices from i2 (not 0) to stop in the table block
  // whose text is start, up to the first that fails or has an entry over
  // 32 bits, and marks them; p follows a cur_va label, and so does the end
  // returned.
  __attribute__((always_inline)) RunEnd pass_run(const WalkTrace::Start& start, uint8_t need,
                                                 uint8_t mark, uint64_t i2, uint64_t stop,
                                                 char* p);
  // walk_page_table's pages from cur to end (cur below it), the page before
  // cur passed.
  __attribute__((noinline)) int32_t walk_rest(uint8_t need, uint8_t mark, uint64_t cur,
                                              uint64_t end);
  // walk_page_table for any access.
  __attribute__((noinline)) int32_t walk_pages(const MemAccessReq& req, uint64_t va,
                                               uint64_t size, uint64_t& pa);
  PageTableEntry* array(Level level);
  // The lv0 and lv1 lines of a map or unmap in lv1 block i1 ("lv0 " e0, "lv1 "
  // e1, in hexadecimal) on line, copied from text kept for the block
  // (formatted, without fast paths).
  __attribute__((always_inline)) void put_upper_lines(OutStream::Burst& line, uint64_t i1,
                                                      uint64_t e0, uint64_t e1);

  // One table's three summary lines on stream, from its text.
  __attribute__((always_inline)) static void report_lines(OutStream& stream,
                                                          const PageTable& table);
  // The same into memory at p, which has room; returns the end.
  __attribute__((always_inline)) static char* put_lines(char* p, const PageTable& table);
  // report_block and report_all by their rule alone: every line formatted
  // as it is written, none copied from the summary text.
  static void report_block_plain(OutStream& stream, const PageTable* tables);
  static void report_all_plain(OutStream& stream, const PageTable* tables, int n);
  // report_block's bytes written piece by piece.
  __attribute__((noinline)) static void report_block_by_pieces(OutStream& stream,
                                                               const PageTable* tables);
  // At most the bytes of report_block on a result stream: "9\n" and per
  // table three lines, the last table's copied as SummaryLines::kText.
  static constexpr size_t kMaxBlock =
      2 + 2 * 3 * SummaryLines::kMaxLv2Line + SummaryLines::kText;

  std::unique_ptr<PageTableEntry[]> lv0;
  std::unique_ptr<PageTableEntry[]> lv1;
  std::unique_ptr<PageTableEntry[]> lv2;
  LevelSummary sums_[NUM_LEVELS];
  // One bit per lv2 entry that a reclaim pass would evict, so that the pass
  // costs what it evicts rather than a scan of every entry.
  uint64_t evictable_[LV2_ENTRIES / 64] = {};
  // The text caches: the summary lines as the result file shows them, and
  // the walk's trace pieces.
  mutable SummaryLines lines_;
  WalkTrace walk_trace_;
  // The text of put_upper_lines for each lv1 block: exactly what formatting
  // e0 and e1 in the trace's show-base setting writes, made again when any
  // of the three differs from when it was made.
  struct UpperLines {
    static constexpr size_t kCopy = 48;  // two lines of at most 4 + 18 + 1 bytes
    uint64_t e0 = 0, e1 = 0;
    uint8_t base = 2;  // the show-base setting it was made in; none yet
    uint8_t len = 0;
    char text[kCopy] = {};
  };
  // Makes u's text for e0 and e1 in the show-base setting base.
  __attribute__((noinline, cold)) static void make_upper_lines(UpperLines& u, uint64_t e0,
                                                               uint64_t e1, bool base);
  UpperLines upper_lines_[LV1_ENTRIES];
};

// The write path is defined here so that it is inlined where the level is
// known: the level's switch and the lv2 test then cost nothing.
inline PageTableEntry* PageTable::array(Level level) {
  switch (level) {
    case LV0: return lv0.get();
    case LV1: return lv1.get();
    case LV2: break;
  }
  return lv2.get();
}

inline void PageTable::store(Level level, uint64_t idx, PageTableEntry value) {
  PageTableEntry& slot = array(level)[idx];
  lines_.note(level, account(sums_[level], slot, value, checksum_shift(idx)));
  slot = value;
  if (level == LV2) note_evictable(idx, value);
}

inline void PageTable::mark_access(uint64_t idx, PageTableEntry old_entry, uint8_t flag) {
  const uint64_t old = old_entry.raw, now = old | flag;
  // An entry marked already (most accesses after a page's first) changes
  // nothing.
  if ((~old & flag) == 0) return;
  // The entry is a leaf before and after, or neither: one mask serves both.
  // Its text is kept in step here, on the path that the test above seldom
  // predicts, so that whether a table's text must be made again for a
  // result block follows only from the maintenance requests.
  const unsigned shift = checksum_shift(idx);
  sums_[LV2].checksum ^= checksum_term((old ^ now) & leaf_mask(old_entry), shift);
  lines_.note_lv2_bit(sums_[LV2].checksum, static_cast<unsigned>(std::countr_zero(flag)) + shift);
  lv2[idx].raw = now;
  note_evictable(idx, PageTableEntry{now});
}

// Storing an unchanged entry changes nothing, so these need not test first.
inline void PageTable::set_flag(Level level, uint64_t idx, uint8_t flag) {
  PageTableEntry e = array(level)[idx];
  e.set_flag(flag);
  store(level, idx, e);
}

inline void PageTable::clear_flag(Level level, uint64_t idx, uint8_t flag) {
  PageTableEntry e = array(level)[idx];
  e.clear_flag(flag);
  store(level, idx, e);
}

// The three process tables, indexed by process number (NUM_PROCS is the
// number of tables a result block summarises).
extern PageTable proc_vms[NUM_PROCS];

}  // namespace ptsim
