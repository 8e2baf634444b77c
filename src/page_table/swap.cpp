// Swapping: the valid bit alone says whether a page is in memory.
#include "fast_paths.h"
#include "format/refusals.h"
#include "format/trace.h"
#include "page_table/page_table.h"
#include "page_table/table_fast.h"

namespace ptsim {

namespace {

// Traces one of swap-in's numbered refusals in the trace's current base.
int32_t swap_in_refusal(const Refusal& refusal) {
  *global_out << refusal << endl;
  return -1;
}

// Traces an invalid upper-level entry on the way to va: message is
// trace::kInvalidLv0 or trace::kInvalidLv1.
template <size_t N>
int32_t invalid_level(const char (&message)[N], const uint64_t& va) {
  *global_out << hex << message << va << endl;
  return -1;
}

}  // namespace

int32_t PageTable::handle_swap_in(const uint64_t& size, const uint64_t& va) {
  if (!page_size_ok(size) || !va_ok(va)) return -1;
  if (!lv0[VA_I0(va)].is_valid()) return invalid_level(trace::kInvalidLv0, va);

  const uint64_t i1 = VA_I1(va), i2 = VA_I2(va);
  if (size == HUGE_PAGE_SIZE) {
    if (lv1[i1].is_valid()) return swap_in_refusal(kSwapInHugeValid);
    // With v set the entry must be a leaf; otherwise it stays as it was.
    PageTableEntry e1 = lv1[i1];
    e1.set_flag(PTE_V);
    if (!e1.is_leaf()) return -1;
    store(LV1, i1, e1);
    return 0;
  }
  if (!lv1[i1].is_valid()) return swap_in_refusal(kSwapInNoLv1);
  if (lv2[i2].is_valid()) return swap_in_refusal(kSwapInValid);
  set_flag(LV2, i2, PTE_V);
  return 0;
}

int32_t PageTable::handle_swap_out(const uint64_t& size, const uint64_t& va) {
  if (!page_size_ok(size) || !va_ok(va)) return -1;
  if (!lv0[VA_I0(va)].is_valid()) return invalid_level(trace::kInvalidLv0, va);
  const uint64_t i1 = VA_I1(va), i2 = VA_I2(va);
  if (!lv1[i1].is_valid()) return invalid_level(trace::kInvalidLv1, va);

  if (size == HUGE_PAGE_SIZE) {
    if (lv1[i1].is_table()) return -1;
    clear_flag(LV1, i1, PTE_V);
    return 0;
  }
  if (!lv1[i1].is_table()) return -1;
  if (!lv2[i2].is_valid()) return -1;
  clear_flag(LV2, i2, PTE_V);
  return 0;
}

int32_t PageTable::handle_swap_out_all() {
  if constexpr (kFastPaths) return TableFast::swap_out_all(*this);
  return handle_swap_out_all_plain();
}

// The reclaim pass: per block, a huge page or each page of a table block
// is evicted when it is valid and its accessed bit is clear.  lv0 is not
// consulted, and no accessed bit is cleared.
int32_t PageTable::handle_swap_out_all_plain() {
  for (uint64_t b = 0; b < LV1_ENTRIES; ++b) {
    const PageTableEntry& e1 = lv1[b];
    if (!e1.is_valid()) continue;
    if (!e1.is_table()) {
      if (evictable(e1)) clear_flag(LV1, b, PTE_V);
      continue;
    }
    for (uint64_t i2 = b * BLOCK_ENTRIES; i2 < (b + 1) * BLOCK_ENTRIES; ++i2) {
      if (evictable(lv2[i2])) clear_flag(LV2, i2, PTE_V);
    }
  }
  return 0;
}

}  // namespace ptsim
