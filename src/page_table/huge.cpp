// Huge pages: splitting a 2 MiB leaf into 512 pages and promoting them back.
#include <string>

#include "fast_paths.h"
#include "format/diagnostics.h"
#include "format/refusals.h"
#include "page_table/page_table.h"
#include "page_table/table_fast.h"

namespace ptsim {

namespace {

// The diagnostics of the checks below, out of the way of the operations;
// each returns false.
__attribute__((noinline, cold)) bool split_size_refused(uint64_t size) {
  *global_err << hex << diag::kUnsupportedSplitSize << size << endl;
  return false;
}
__attribute__((noinline, cold)) bool promotion_size_refused(uint64_t size) {
  *global_err << hex << diag::kUnsupportedPromotionSize << size << endl;
  return false;
}
__attribute__((noinline, cold)) bool block_refused(int32_t block) {
  *global_err << "ERROR: block out of range: " << std::to_string(block) << endl;
  return false;
}

bool split_size_ok(const uint64_t& size) { return size == PAGE_SIZE || split_size_refused(size); }

bool promotion_size_ok(const uint64_t& size) {
  return size == HUGE_PAGE_SIZE || promotion_size_refused(size);
}

// Traces one of promotion's numbered refusals in the trace's current base.
__attribute__((noinline, cold)) int32_t promote_refusal(const Refusal& refusal) {
  *global_out << refusal << endl;
  return -1;
}

// True when block is an lv1 index; says so on the diagnostic stream otherwise.
bool block_ok(const int32_t& block) {
  return (block >= 0 && block < LV1_ENTRIES) || block_refused(block);
}

}  // namespace

int32_t PageTable::handle_split(const uint64_t& size, const uint64_t& va) {
  if (!split_size_ok(size) || !va_ok(va)) return -1;
  return do_split_hugepage(static_cast<int32_t>(VA_I1(va)));
}

int32_t PageTable::handle_split_all(const uint64_t& size) {
  if (!split_size_ok(size)) return -1;
  for (int32_t b = 0; b < LV1_ENTRIES; ++b) {
    if (lv1[static_cast<size_t>(b)].is_leaf()) do_split_hugepage(b);
  }
  return 0;
}

int32_t PageTable::handle_promote(const uint64_t& size, const uint64_t& va, bool flag) {
  if (!promotion_size_ok(size) || !va_ok(va)) return -1;
  return do_promote(static_cast<int32_t>(VA_I1(va)), size, flag);
}

int32_t PageTable::handle_promote_all(const uint64_t& size, bool flag) {
  if (!promotion_size_ok(size)) return -1;
  for (int32_t b = 0; b < LV1_ENTRIES; ++b) {
    if (lv1[static_cast<size_t>(b)].is_table()) do_promote(b, size, flag);
  }
  return 0;
}

int32_t PageTable::do_split_hugepage(const int32_t& block) {
  if (!block_ok(block)) return -1;
  const size_t b = static_cast<size_t>(block);
  if (kFastPaths && TableFast::split(*this, b)) return 0;
  return do_split_hugepage_plain(b);
}

// The size and flag arguments have no effect.
int32_t PageTable::do_promote(const int32_t& block, const uint64_t& size, bool flag) {
  (void)size;
  (void)flag;
  if (!block_ok(block)) return -1;
  const size_t b = static_cast<size_t>(block);
  if (kFastPaths && TableFast::promote(*this, b)) return 0;
  return do_promote_plain(b);
}

// ---- The rules -----------------------------------------------------------------

// Only a table pointer is refused: an invalid or all-zero lv1 entry is split
// too, its flag byte (v clear included) copied into the 512 new entries.
// Page k of the block gets the huge page's frame plus k (modulo the 44-bit
// limit) and keeps its other bits.
int32_t PageTable::do_split_hugepage_plain(size_t block) {
  PageTableEntry e1 = lv1[block];
  if (e1.is_table()) {
    *global_out << dec << kSplitTable << endl;
    return -1;
  }
  const uint64_t frame = e1.ppn();
  const PTEAttribute attr = e1.attr();
  e1.set_ppn(block * BLOCK_ENTRIES);
  e1.set_attr(PTEAttribute(PTE_V));
  store(LV1, block, e1);
  for (uint64_t k = 0; k < uint64_t{BLOCK_ENTRIES}; ++k) {
    const uint64_t i2 = block * BLOCK_ENTRIES + k;
    PageTableEntry e2 = lv2[i2];
    e2.set_ppn((frame + k) % PPN_LIMIT);
    e2.set_attr(attr);
    store(LV2, i2, e2);
  }
  return 0;
}

// The checks, in order for each page of the block: it is valid, its frame
// is the one after the page before's (no wrap past the 44-bit limit), and
// its flag byte is the others' but for w, the huge page being writable only
// if every page was.  The first that fails is traced and refuses the block,
// unchanged.  Otherwise lv1 becomes the huge page, at the first page's
// frame, and the block is emptied.
int32_t PageTable::do_promote_plain(size_t block) {
  const PageTableEntry* const pages = &lv2[block * BLOCK_ENTRIES];
  uint8_t merged = 0;
  for (int32_t k = 0; k < BLOCK_ENTRIES; ++k) {
    const PageTableEntry& e2 = pages[k];
    if (!e2.is_valid()) {
      *global_out << kPromoteInvalidPage
                  << static_cast<int32_t>(block) * BLOCK_ENTRIES + k
                  << endl;
      return -1;
    }
    if (k > 0 && e2.ppn() != pages[k - 1].ppn() + 1) return promote_refusal(kPromoteFrames);
    const uint8_t bits = e2.attr_bits();
    if (k == 0 || bits == merged || bits == (merged | PTE_W)) {
      if (k == 0) merged = bits;
    } else if (merged == (bits | PTE_W)) {
      merged = bits;
    } else {
      return promote_refusal(kPromoteFlags);
    }
  }
  PageTableEntry e1 = lv1[block];
  e1.set_ppn(pages[0].ppn());
  e1.set_attr(PTEAttribute(merged));
  store(LV1, block, e1);
  for (uint64_t k = 0; k < uint64_t{BLOCK_ENTRIES}; ++k) {
    store(LV2, block * BLOCK_ENTRIES + k, PageTableEntry{});
  }
  return 0;
}

}  // namespace ptsim
