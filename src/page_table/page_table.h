// The page-table model: one process's three-level table, its entries, the
// running summaries of its levels and its operations, and the three process
// tables of a run.  The entry vocabulary and its rules are in entry.h.
//
// Each operation is written once by its rules, plainly, as a *_plain
// function (map.cpp, swap.cpp, huge.cpp, walk.cpp, report.cpp).  Where a
// faster way pays, the operation's public name chooses, when the code is
// compiled (kFastPaths), between that plain function and its fast twin in
// TableFast (table_fast.h and the *_fast.cpp files), which writes exactly
// the same bytes and makes exactly the same table changes.
#pragma once

#include <bit>
#include <cstdint>
#include <memory>

#include "fast_paths.h"
#include "format/result_block.h"
#include "page_table/caches.h"
#include "page_table/entry.h"
#include "stream/out_stream.h"
#include "stream/streams.h"

namespace ptsim {

// Summarises an array by scanning it: every leaf counts, reachable or not,
// and the checksum XORs each leaf's value shifted left by its index mod 10.
LevelSummary summarize_level(const PageTableEntry* entries, int n);

// True when every page of an access of size bytes at va lies in the model:
// va inside it and the byte va + size, whose page is walked last, too.
constexpr bool access_fits_model(uint64_t va, uint64_t size) {
  return va_in_model(va) && size <= MODEL_MASK - (va & MODEL_MASK);
}
// access_fits_model, with the diagnostic of an access that does not.
bool access_in_model(uint64_t va, uint64_t size);
// The end of the pages an access of size bytes at va walks, from va's page
// through the one holding va + size: the byte one past the access's last
// is walked too.
constexpr uint64_t access_pages_end(uint64_t va, uint64_t size) {
  return (va + size + PAGE_SIZE) & ~(PAGE_SIZE - 1);
}

class TableFast;

// ---- One process's page table ------------------------------------------------

class PageTable {
 public:
  PageTable();
  virtual ~PageTable();
  PageTable(const PageTable&) = delete;
  PageTable& operator=(const PageTable&) = delete;

  // ---- Entries and summaries

  const PageTableEntry& lv0_at(int i) const { return lv0[static_cast<size_t>(i)]; }
  const PageTableEntry& lv1_at(int i) const { return lv1[static_cast<size_t>(i)]; }
  const PageTableEntry& lv2_at(int i) const { return lv2[static_cast<size_t>(i)]; }
  // The summary of one level, kept up to date as entries change: equal to
  // summarize_level over that array at all times.
  const LevelSummary& summary(Level level) const { return sums_[level]; }
  // Sets every entry of the three levels to zero, as after construction.
  void clear();

  // ---- Operations
  // Each returns 0 on success and a negative status on failure.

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

  // Writes the three summary lines (lv0, lv1, lv2) of this table.
  void report(OutStream& stream) const;
  // Writes the summary lines of n tables in turn, as report() on each would.
  static void report_all(OutStream& stream, const PageTable* tables, int n);
  // Writes "9" and the nine summary lines of the NUM_PROCS tables, as
  // writing that count and then report_all would.  first is the table a
  // request addressed, when it addressed only one (the fast twin makes its
  // text first).
  static void report_block(OutStream& stream, const PageTable* tables, const PageTable& first);

  // ---- The operations by their rules alone
  // What a build without fast paths runs, and what each fast twin matches
  // byte for byte and change for change (the tests' oracle).

  int32_t handle_map_plain(uint64_t size, uint64_t va, uint64_t pa, PTEAttribute table_attr,
                           PTEAttribute leaf_attr);
  int32_t handle_unmap_plain(uint64_t size, uint64_t va);
  int32_t handle_swap_out_all_plain();
  int32_t do_split_hugepage_plain(size_t block);
  int32_t do_promote_plain(size_t block);
  int32_t walk_page_plain(const MemAccessReq& req, const uint64_t& va, uint64_t& pa);
  int32_t walk_page_table_plain(const MemAccessReq& req, const uint64_t& va,
                                const uint64_t& size, uint64_t& pa);
  static void report_block_plain(OutStream& stream, const PageTable* tables);
  static void report_all_plain(OutStream& stream, const PageTable* tables, int n);

  // The summary text kept for the result file, made up to date: for tests
  // that compare it with plainly formatted text.
  const SummaryLines& summary_lines() const { return caches_.summary_text(sums_); }

 private:
  friend class TableFast;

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

  // The plain walk of the page holding va, for an access that needs the
  // flags need and sets mark: its lines, its check, and its mark when it
  // passes.
  int32_t walk_one_plain(uint8_t need, uint8_t mark, uint64_t va, uint64_t& pa);

  // The one write path for entries: stores value at lv[idx] and keeps that
  // level's summary and the caches in step.  Every change to an entry goes
  // through here, or through mark_access or TableFast's block stores, which
  // keep the same things by the same rules.
  // Always inlined: the level is then known where it is called.
  __attribute__((always_inline)) void store(Level level, uint64_t idx, PageTableEntry value);
  // Sets or clears flag bits of an entry through store().
  void set_flag(Level level, uint64_t idx, uint8_t flag);
  void clear_flag(Level level, uint64_t idx, uint8_t flag);
  // store() for the accessed or dirty bit (flag) of lv2[idx], which every
  // access that passes sets; old_entry is lv2[idx] as the caller has just
  // read it.  Those bits make no entry a leaf or not, so only the checksum
  // and the caches can change.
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
  PageTableEntry* array(Level level);

  std::unique_ptr<PageTableEntry[]> lv0;
  std::unique_ptr<PageTableEntry[]> lv1;
  std::unique_ptr<PageTableEntry[]> lv2;
  LevelSummary sums_[NUM_LEVELS];
  TableCaches caches_;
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
  caches_.stored(level, account(sums_[level], slot, value, checksum_shift(idx)), idx, value);
  slot = value;
}

inline void PageTable::mark_access(uint64_t idx, PageTableEntry old_entry, uint8_t flag) {
  const uint64_t old = old_entry.raw, now = old | flag;
  // An entry marked already (most accesses after a page's first) changes
  // nothing.
  if ((~old & flag) == 0) return;
  // The entry is a leaf before and after, or neither: one mask serves both.
  const unsigned shift = checksum_shift(idx);
  sums_[LV2].checksum ^= checksum_term((old ^ now) & leaf_mask(old_entry), shift);
  caches_.marked(idx, PageTableEntry{now}, sums_[LV2].checksum,
                 static_cast<unsigned>(std::countr_zero(flag)) + shift);
  lv2[idx].raw = now;
}

// An entry whose flag bits are as asked already (an access marking a page
// it marked before, most of them) is left as it is: storing it unchanged
// would change nothing.
inline void PageTable::set_flag(Level level, uint64_t idx, uint8_t flag) {
  PageTableEntry e = array(level)[idx];
  if ((~e.raw & flag) == 0) return;
  e.set_flag(flag);
  store(level, idx, e);
}

inline void PageTable::clear_flag(Level level, uint64_t idx, uint8_t flag) {
  PageTableEntry e = array(level)[idx];
  if ((e.raw & flag) == 0) return;
  e.clear_flag(flag);
  store(level, idx, e);
}

// The three process tables, indexed by process number (NUM_PROCS is the
// number of tables a result block summarises).
extern PageTable proc_vms[NUM_PROCS];

}  // namespace ptsim
