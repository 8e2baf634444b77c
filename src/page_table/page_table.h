// The page-table model: entry and flag formats, one process's three-level
// table with every maintenance and access operation, and the three process
// tables of a run.
//
// Entries use the RISC-V Sv39 layout.  Each level is one flat array indexed
// directly from the virtual address: lv0 has 1 entry, lv1 4 and lv2 2048, so
// the model covers the 8 MiB below 0x800000.  A non-leaf entry's frame number
// records where its child block starts; walks never follow it.
#pragma once

#include <cstdint>
#include <memory>

#include "stream/out_stream.h"

namespace ptsim {

// ---- Flag byte -------------------------------------------------------------

inline constexpr uint8_t PTE_V = 1u << 0;  // valid
inline constexpr uint8_t PTE_R = 1u << 1;  // readable
inline constexpr uint8_t PTE_W = 1u << 2;  // writable
inline constexpr uint8_t PTE_X = 1u << 3;  // executable
inline constexpr uint8_t PTE_U = 1u << 4;  // user
inline constexpr uint8_t PTE_G = 1u << 5;  // global: only copied and compared
inline constexpr uint8_t PTE_A = 1u << 6;  // accessed
inline constexpr uint8_t PTE_D = 1u << 7;  // dirty

// The low four bits of a table pointer: v set, r, w, x clear.
inline constexpr uint8_t PTE_TABLE_MASK = PTE_V | PTE_R | PTE_W | PTE_X;

struct PTEAttribute {
  uint8_t bits = 0;

  constexpr PTEAttribute() = default;
  constexpr explicit PTEAttribute(uint8_t b) : bits(b) {}
  constexpr bool has(uint8_t flag) const { return (bits & flag) != 0; }
  constexpr bool operator==(const PTEAttribute&) const = default;
};

// ---- Entry -----------------------------------------------------------------

// Bits 10-53: the frame number; bits 0-9 (flags, rsw) and 54-63 (reserved)
// are kept by a frame-number write.
inline constexpr uint64_t PTE_PPN_MASK = 0x003ffffffffffc00ull;
inline constexpr uint64_t PTE_KEEP_MASK = 0xffc00000000003ffull;
inline constexpr unsigned PTE_PPN_SHIFT = 10;
inline constexpr uint64_t PPN_LIMIT = 1ull << 44;  // frame numbers are 44 bits wide

inline constexpr uint64_t PAGE_SIZE = 0x1000;      // 4 KiB page, a leaf in lv2
inline constexpr uint64_t HUGE_PAGE_SIZE = 0x200000;  // 2 MiB page, a leaf in lv1
inline constexpr unsigned PAGE_SHIFT = 12;

// Physical address <-> leaf frame number.
constexpr uint64_t PA2PPN(uint64_t pa) { return pa >> PAGE_SHIFT; }
constexpr uint64_t PPN2PA(uint64_t ppn) { return ppn << PAGE_SHIFT; }

struct PageTableEntry {
  uint64_t raw = 0;

  constexpr uint8_t attr_bits() const { return static_cast<uint8_t>(raw & 0xff); }
  constexpr PTEAttribute attr() const { return PTEAttribute(attr_bits()); }
  constexpr uint64_t ppn() const { return (raw & PTE_PPN_MASK) >> PTE_PPN_SHIFT; }

  // Replaces the frame number (limited to 44 bits), keeping every other bit.
  constexpr void set_ppn(uint64_t frame) {
    raw = (raw & PTE_KEEP_MASK) | ((frame << PTE_PPN_SHIFT) & PTE_PPN_MASK);
  }
  // Replaces the flag byte only.
  constexpr void set_attr(const PTEAttribute& a) { raw = (raw & ~0xffull) | a.bits; }
  constexpr void set_flag(uint8_t flag) { raw |= flag; }
  constexpr void clear_flag(uint8_t flag) { raw &= ~static_cast<uint64_t>(flag); }

  constexpr bool is_valid() const { return (raw & PTE_V) != 0; }
  constexpr bool is_table() const { return (raw & PTE_TABLE_MASK) == PTE_V; }
  // Valid and not a table pointer: v set and any of r, w, x (tested without
  // a branch).
  constexpr bool is_leaf() const {
    return ((raw & PTE_V) & uint64_t{(raw & (PTE_R | PTE_W | PTE_X)) != 0}) != 0;
  }
};

// ---- Virtual-address decomposition -----------------------------------------

inline constexpr int LV0_ENTRIES = 1;
inline constexpr int LV1_ENTRIES = 4;
inline constexpr int LV2_ENTRIES = 2048;
inline constexpr int BLOCK_ENTRIES = 512;  // lv2 entries owned by one lv1 entry

// Indices into lv0, lv1 and lv2 (bits 39-63 of va take no part).
constexpr uint64_t VA_I0(uint64_t va) { return (va >> 30) & 0x1ff; }
constexpr uint64_t VA_I1(uint64_t va) { return (va >> 21) & 0x3ffff; }
constexpr uint64_t VA_I2(uint64_t va) { return (va >> 12) & 0x7ffffff; }
constexpr uint64_t PAGE_OFFSET(uint64_t va) { return va & 0xfff; }
constexpr uint64_t HUGE_OFFSET(uint64_t va) { return va & 0x1fffff; }

// The modelled space: va bits 23-38 zero, so i0 is 0 and i1 at most 3.
inline constexpr uint64_t MODEL_MASK = 0x7fffff;
constexpr bool va_in_model(uint64_t va) { return (va & 0x7fff800000ull) == 0; }

// ---- Accesses ----------------------------------------------------------------

// Error bits of an access whose permission is missing.
inline constexpr int32_t ACCESS_ERR_READ = 2;
inline constexpr int32_t ACCESS_ERR_WRITE = 4;
inline constexpr int32_t ACCESS_ERR_EXEC = 8;
inline constexpr int32_t ACCESS_ERR_USER = 16;

struct MemAccessReq {
  bool is_read = false;
  bool is_write = false;
  bool is_exec = false;
  bool is_user = false;
};

// OR of the error bits of every requested kind whose permission is clear.
int32_t access_error(const MemAccessReq& req, const PTEAttribute& attr);

// ---- Streams -----------------------------------------------------------------

// The trace stream (standard output) and the diagnostic stream (standard
// error).  Tests may point them at memory streams.
extern OutStream* global_out;
extern OutStream* global_err;

// Count of leaf entries and checksum of one level array.
struct LevelSummary {
  uint64_t count = 0;
  uint64_t checksum = 0;
  constexpr bool operator==(const LevelSummary&) const = default;
};
// Summarises an array by scanning it: every leaf counts, reachable or not,
// and the checksum XORs each leaf's value shifted left by its index mod 10.
LevelSummary summarize_level(const PageTableEntry* entries, int n);

enum Level : int { LV0 = 0, LV1 = 1, LV2 = 2 };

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
  int32_t walk_page_table(const MemAccessReq& req, const uint64_t& va, const uint64_t& size,
                          uint64_t& pa);

  // Writes the three summary lines (lv0, lv1, lv2) of this table.
  void report(OutStream& stream) const;
  // Writes the summary lines of n tables in turn, as report() on each would.
  static void report_all(OutStream& stream, const PageTable* tables, int n);
  // Writes "9" and the nine summary lines of the NUM_PROCS tables, as
  // writing that count and then report_all would.  first is the table a
  // request addressed, when it addressed only one: whether a table's text
  // must be made again follows which one that was, and with that table's
  // text made first the test for each table is passed, and predicted
  // (about a third of a mispredicted branch a request).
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

 private:
  // Size check shared by map, unmap, attribute update and swaps.  Writes the
  // diagnostic and returns false for anything but 4 KiB and 2 MiB.
  // Both are inline, their diagnostics out of line: every maintenance
  // request makes both tests, and a call of each would cost about ten
  // instructions more.
  static bool page_size_ok(const uint64_t& size) {
    return size == PAGE_SIZE || size == HUGE_PAGE_SIZE || size_refused(size);
  }
  // Writes the out-of-model diagnostic and returns false when va lies outside.
  static bool va_ok(const uint64_t& va) { return va_in_model(va) || va_refused(va); }
  // The diagnostics of those two; both return false.
  __attribute__((noinline, cold)) static bool size_refused(uint64_t size);
  __attribute__((noinline, cold)) static bool va_refused(uint64_t va);

  // The one write path for entries: stores value at lv[idx] and keeps that
  // level's summary up to date.  Every change to an entry goes through here.
  void store(Level level, uint64_t idx, PageTableEntry value);
  // The same for the 512 entries of lv2 block `block` at once: entry k
  // becomes value_of(k, its old value), whose flag byte must be flags.
  // Promotion and splitting rewrite a whole block with one flag byte, and
  // one pass costs far less than 512 calls of store().
  template <class ValueOf>
  void store_block(size_t block, uint8_t flags, ValueOf value_of);
  // Moves one entry's term in a level's summary from old to value (its shift
  // is its index mod 10); true when either is a leaf, so the summary changed.
  // Removing a leaf's term from the checksum is the same XOR as adding it.
  static bool account(LevelSummary& s, PageTableEntry old, PageTableEntry value,
                      unsigned shift) {
    // Without branches: whether an entry is a leaf follows the data, and
    // mispredicted tests here cost more than the few extra operations.
    const uint64_t old_leaf = old.is_leaf(), new_leaf = value.is_leaf();
    s.count = s.count - old_leaf + new_leaf;
    s.checksum ^= ((old.raw & (0 - old_leaf)) ^ (value.raw & (0 - new_leaf))) << shift;
    return ((old_leaf | new_leaf) & uint64_t{old.raw != value.raw}) != 0;
  }
  // True for an entry a reclaim pass would evict: v set, a clear.
  static bool evictable(PageTableEntry e) { return (e.raw & (PTE_V | PTE_A)) == PTE_V; }
  // Sets or clears flag bits of an entry through store().
  void set_flag(Level level, uint64_t idx, uint8_t flag);
  void clear_flag(Level level, uint64_t idx, uint8_t flag);
  // set_flag for the accessed or dirty bit of lv2[idx], which every access
  // sets.  Those bits make no entry a leaf or not, so only the checksum can
  // change: that saves most of store()'s work on the walk's hot path.
  // old_entry is lv2[idx] as the caller has just read it.
  void mark_access(uint64_t idx, PageTableEntry old_entry, uint8_t flag) {
    PageTableEntry& e = lv2[idx];
    const uint64_t old = old_entry.raw, now = old | flag;
    // An entry marked already (most accesses after a page's first) changes
    // nothing: no checksum, stale bit or evictable bit is worked out.
    if ((~old & flag) == 0) return;
    const uint64_t leaf = old_entry.is_leaf();
    sums_[LV2].checksum ^= ((old ^ now) & (0 - leaf)) << (idx % 10);
    report_stale_ |= static_cast<unsigned>(leaf != 0) << LV2;
    e.raw = now;
    // An accessed page is no longer evictable; a dirty one stays as it was.
    evictable_[idx / 64] &= ~(uint64_t{(flag & PTE_A) != 0} << (idx % 64));
  }
  // walk_page with the access's needed flags and mark already worked out,
  // and with walk_page_table's cur_va line where kCurVa says.
  enum class CurVa { kNone, kBefore, kAfter };
  template <CurVa kCurVa>
  int32_t walk_one(uint8_t need, uint8_t mark, uint64_t va, uint64_t& pa);
  struct WalkText;
  // The walk's result at lv2 entry e2: 0, -1 if it is not valid, or minus
  // the needed flags it lacks.  The entry is tested for v only: a valid
  // entry with r, w and x all clear is translated like a leaf.
  static int32_t lv2_result(uint8_t need, PageTableEntry e2) {
    return e2.is_valid() ? -(need & ~e2.attr_bits()) : -1;
  }
  // The trace lines of a walk that passes at lv2 entry e2 (its text text,
  // page address page) of the block whose text is start, cur_va where
  // kCurVa says; tag is page_text_tag of the walk.
  struct PageText;
  template <CurVa kCurVa>
  __attribute__((always_inline)) void write_pass(const WalkText& start, PageText& text,
                                                 uint64_t page, uint64_t tag, PageTableEntry e2);
  // write_pass when text does not hold e2's digits: makes it again and
  // formats the entry.  Out of line, as it is rare.
  template <CurVa kCurVa>
  __attribute__((noinline)) void write_pass_new(const WalkText& start, PageText& text,
                                                uint64_t page, PageTableEntry e2);
  // The lines write_pass writes, the cur_va line written by va_line and the
  // lv2 entry's digits by digits.
  template <CurVa kCurVa, class VaLine, class Digits>
  __attribute__((always_inline)) static void pass_lines(const WalkText& start, VaLine va_line,
                                                        Digits digits);
  // walk_page_table's later pages from cur (below end) in the lv1 block of
  // the page just before it, which walk_one has passed: when that block is
  // a table, its lv0 and lv1 entries and their text are the ones that walk
  // used, so only each page's lv2 entry is read (about 20 instructions a
  // page fewer).  Returns the first page it did not walk: end, the next
  // block's first page, or a page whose walk fails, for walk_one to redo.
  uint64_t walk_block_rest(uint8_t need, uint8_t mark, uint64_t cur, uint64_t end);
  // Makes the start of the walk trace for entries e0 and e1.
  static void make_walk_text(WalkText& start, PageTableEntry e0, PageTableEntry e1);
  PageTableEntry* array(Level level);

  std::unique_ptr<PageTableEntry[]> lv0;
  std::unique_ptr<PageTableEntry[]> lv1;
  std::unique_ptr<PageTableEntry[]> lv2;
  LevelSummary sums_[3];
  // The three summary lines as the result file shows them, lv0 and lv1
  // first (upper_len_ bytes), then lv2 (to lines_len_).  They are formatted
  // again only after a summary has changed (report_stale_, one bit a level):
  // all three if lv0 or lv1 did, else the lv2 line alone.  A table whose
  // summaries did not change thus costs a copy of its lines, not a line
  // formatted: about 20 instructions a table.  A line is a count, a space,
  // 0x and 16 digits at most, and a line feed: the lv0 and lv1 lines (counts
  // of at most 4) kMaxUpperLine bytes, the lv2 line (a count below 10000)
  // kMaxLv2Line.  The lv2 line is copied as kLv2Text bytes, the lv0 and lv1
  // lines as kUpperText, all three as kLinesText; formatting a line stores
  // 16 digits whatever its number, which the text has room for too.
  static constexpr size_t kMaxUpperLine = 1 + 1 + 18 + 1;
  static constexpr size_t kMaxLv2Line = 4 + 1 + 18 + 1;
  static constexpr size_t kUpperText = 64;
  static constexpr size_t kLv2Text = 32;
  static constexpr size_t kLinesText = 80;
  static_assert(kUpperText >= 2 * kMaxUpperLine && kLv2Text >= kMaxLv2Line &&
                2 * kMaxUpperLine + kLv2Text <= kLinesText && kUpperText <= kLinesText);
  mutable char lines_text_[kLinesText] = {};
  mutable size_t upper_len_ = 0;
  mutable size_t lines_len_ = 0;
  mutable unsigned report_stale_ = 0x7;
  // Brings lines_text_ up to date with the summaries.
  __attribute__((always_inline)) void refresh_lines() const;
  __attribute__((always_inline)) static void report_lines(OutStream& stream,
                                                          const PageTable& table);
  // report_block's bytes written piece by piece.
  __attribute__((noinline)) static void report_block_by_pieces(OutStream& stream,
                                                               const PageTable* tables);
  // report_lines into memory at p, which has room; returns the end.
  __attribute__((always_inline)) static char* write_lines(char* p, const PageTable& table);
  // At most the bytes of report_block on a result stream: "9\n" and per
  // table three lines of 24 bytes, the last table's copied as kLinesText.
  static constexpr size_t kMaxBlock = 2 + 2 * 3 * kMaxLv2Line + kLinesText;
  // The start of a walk's trace for the block of lv1 entry i1 (slot i1 % 4):
  // "lv0 X\nlv1 Y\ncheck lv2 pte ", or for a huge page "lv0 X\nhuge page
  // check lv1 pte Y err ".  It is made again only when lv0, that lv1 entry
  // or the trace's show-base setting has changed; a walk copies it instead
  // of formatting two numbers.
  struct WalkText {
    uint64_t e0 = 0, e1 = 0;  // lv0 entries on a walk are valid, so never 0
    bool base = false;        // the trace stream's show-base setting
    uint8_t len = 0;
    // For a table block: len and the 0x (when the base is shown) of the
    // lv2 entry of a walk that passes, which is valid and so never 0.
    uint8_t pass_len = 0;
    static constexpr size_t kPassCopy = 64;  // "lv0 " 0x, 16 digits, "\nlv1 " ... "pte 0x"
    char text[80];
  };
  WalkText walk_text_[LV1_ENTRIES];
  // The text of a walk's page, for lv2 entry i2: its cur_va line "cur_va
  // P\n" (P the page's address, i2 << 12), and the digits of the entry but
  // its last two.  The entry's flag byte, which accesses, swaps and
  // attribute updates change, is its last two digits whenever the bits
  // above it are not all zero, so that a walk copies the digits it keeps
  // and adds the flags' two from a table: about 20 instructions a page fewer
  // than formatting the entry.  The text is made again when those bits or
  // the trace's show-base setting change.
  struct PageText {
    // The entry's bits above its flag byte, and the show-base setting in bit
    // 63, as when the text was made.  Such bits are below bit 56, and all
    // zero (the entry's digits then depend on its flags) is never stored:
    // ~0 matches no entry.
    uint64_t key = ~uint64_t{0};
    uint8_t va_len = 0;      // 0 until the cur_va line is made
    bool va_base = false;    // the show-base setting of the cur_va line
    uint8_t digits_len = 0;
    // "cur_va " 0x, 6 digits (the model's pages are below 0x800000) and a
    // line feed fit.
    char va_line[16];
    char digits[16];         // at most 14 digits: the bits above the flag byte
  };
  // What a walk at va adds to an entry's bits above its flag byte to make
  // the key its text must have: the show-base setting base in bit 63, and
  // in bit 62, which no stored key has, whether va has bits above the
  // model's (which take no part in the walk but are shown in its cur_va
  // lines: such a walk's pages are never the i2 << 12 of their text).
  static uint64_t page_text_tag(bool base, uint64_t va) {
    return uint64_t{base} << 63 | uint64_t{(va >> 39) != 0} << 62;
  }
  std::unique_ptr<PageText[]> page_text_;
  // Makes t for the page at page, whose lv2 entry is e2, with show-base
  // setting base.
  static void make_page_text(PageText& t, uint64_t page, PageTableEntry e2, bool base);
  // One bit per lv2 entry that a reclaim pass would evict (v set, a clear),
  // so that the pass costs what it evicts rather than a scan of every entry.
  uint64_t evictable_[LV2_ENTRIES / 64] = {};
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

// Keeps the level's summary and, for lv2, the reclaim bitmap in step.  No
// branch depends on the entries: the bit of the bitmap is rewritten whether
// or not it changes.
inline void PageTable::store(Level level, uint64_t idx, PageTableEntry value) {
  PageTableEntry& slot = array(level)[idx];
  const bool changed = account(sums_[level], slot, value, static_cast<unsigned>(idx % 10));
  report_stale_ |= unsigned{changed} << level;
  slot = value;
  if (level == LV2) {
    const unsigned bit = static_cast<unsigned>(idx % 64);
    uint64_t& word = evictable_[idx / 64];
    word = (word & ~(uint64_t{1} << bit)) | uint64_t{evictable(value)} << bit;
  }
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

// The three process tables, indexed by process number.
inline constexpr int NUM_PROCS = 3;
extern PageTable proc_vms[NUM_PROCS];

}  // namespace ptsim
