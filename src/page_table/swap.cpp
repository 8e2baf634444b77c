// Swapping: the valid bit alone says whether a page is in memory.
#include "page_table.h"

namespace ptsim {

namespace {

// Traces one of swap-in's numbered refusals in the trace's current base.
int32_t swap_in_refusal(int32_t number) {
  *global_out << "handle_swap_in" << ":" << number << " ERROR." << endl;
  return -1;
}

// Traces an invalid upper-level entry on the way to va.
int32_t invalid_level(const char* level, const uint64_t& va) {
  *global_out << hex << "ERROR: invalid " << level << " at va: " << va << endl;
  return -1;
}

}  // namespace

int32_t PageTable::handle_swap_in(const uint64_t& size, const uint64_t& va) {
  if (!page_size_ok(size) || !va_ok(va)) return -1;
  if (!lv0[VA_I0(va)].is_valid()) return invalid_level("lv0", va);

  PageTableEntry& e1 = lv1[VA_I1(va)];
  if (size == HUGE_PAGE_SIZE) {
    if (e1.is_valid()) return swap_in_refusal(326);
    e1.set_flag(PTE_V);
    if (e1.is_leaf()) return 0;
    e1.clear_flag(PTE_V);  // no leaf behind it: put the entry back as it was
    return -1;
  }
  if (!e1.is_valid()) return swap_in_refusal(337);
  PageTableEntry& e2 = lv2[VA_I2(va)];
  if (e2.is_valid()) return swap_in_refusal(342);
  e2.set_flag(PTE_V);
  return 0;
}

int32_t PageTable::handle_swap_out(const uint64_t& size, const uint64_t& va) {
  if (!page_size_ok(size) || !va_ok(va)) return -1;
  if (!lv0[VA_I0(va)].is_valid()) return invalid_level("lv0", va);
  PageTableEntry& e1 = lv1[VA_I1(va)];
  if (!e1.is_valid()) return invalid_level("lv1", va);

  if (size == HUGE_PAGE_SIZE) {
    if (e1.is_table()) return -1;
    e1.clear_flag(PTE_V);
    return 0;
  }
  if (!e1.is_table()) return -1;
  PageTableEntry& e2 = lv2[VA_I2(va)];
  if (!e2.is_valid()) return -1;
  e2.clear_flag(PTE_V);
  return 0;
}

int32_t PageTable::handle_swap_out_all() {
  for (int b = 0; b < LV1_ENTRIES; ++b) {
    PageTableEntry& e1 = lv1[static_cast<size_t>(b)];
    if (!e1.is_valid()) continue;
    if (!e1.is_table()) {
      if (!e1.attr().has(PTE_A)) e1.clear_flag(PTE_V);
      continue;
    }
    for (int k = 0; k < BLOCK_ENTRIES; ++k) {
      PageTableEntry& e2 = lv2[static_cast<size_t>(b * BLOCK_ENTRIES + k)];
      if (e2.is_valid() && !e2.attr().has(PTE_A)) e2.clear_flag(PTE_V);
    }
  }
  return 0;
}

}  // namespace ptsim
