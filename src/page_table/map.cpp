// Mapping, unmapping and attribute updates.
#include "page_table.h"

namespace ptsim {

int32_t PageTable::handle_map(const uint64_t& size, const uint64_t& va, const uint64_t& pa,
                              const PTEAttribute& table_attr, const PTEAttribute& leaf_attr) {
  if (!page_size_ok(size) || !va_ok(va)) return -1;
  OutStream& out = *global_out;
  const uint64_t i0 = VA_I0(va), i1 = VA_I1(va), i2 = VA_I2(va);

  PageTableEntry& e0 = lv0[i0];
  e0.set_ppn(i0 * BLOCK_ENTRIES);
  e0.set_attr(table_attr);
  out << hex << "lv0 " << e0.raw << lf;

  PageTableEntry& e1 = lv1[i1];
  if (size == HUGE_PAGE_SIZE) {
    // Whatever lv1[i1] held is overwritten; its lv2 block stays as it was.
    e1.set_ppn(PA2PPN(pa));
    e1.set_attr(leaf_attr);
    out << "lv1 " << e1.raw << lf;
    return 0;
  }
  e1.set_ppn(i1 * BLOCK_ENTRIES);
  e1.set_attr(table_attr);
  out << "lv1 " << e1.raw << lf;

  // Only the frame number says whether the slot is taken; the lv0 and lv1
  // updates above stay in effect either way.
  PageTableEntry& e2 = lv2[i2];
  if (e2.ppn() != 0) return -1;
  e2.set_ppn(PA2PPN(pa));
  e2.set_attr(leaf_attr);
  out << "lv2 " << e2.raw << lf;
  return 0;
}

int32_t PageTable::handle_unmap(const uint64_t& size, const uint64_t& va) {
  if (!page_size_ok(size) || !va_ok(va)) return -1;
  OutStream& out = *global_out;
  out << hex << "lv0 " << lv0[VA_I0(va)].raw << lf;

  // Emptiness is the whole entry being zero, so a swapped-out page can go.
  PageTableEntry& e1 = lv1[VA_I1(va)];
  if (size == HUGE_PAGE_SIZE) {
    if (e1.raw == 0) return -1;
    e1.raw = 0;
    out << "lv1 " << e1.raw << lf;
    return 0;
  }
  out << "lv1 " << e1.raw << lf;
  PageTableEntry& e2 = lv2[VA_I2(va)];
  if (e2.raw == 0) return -1;
  e2.raw = 0;
  out << "lv2 " << e2.raw << lf;
  return 0;
}

int32_t PageTable::handle_update_attribute(const uint64_t& size, const uint64_t& va,
                                           const PTEAttribute& attr) {
  if (!page_size_ok(size) || !va_ok(va)) return -1;
  const bool huge = size == HUGE_PAGE_SIZE;
  PageTableEntry& e = huge ? lv1[VA_I1(va)] : lv2[VA_I2(va)];
  *global_out << hex << (huge ? "lv1 attr " : "lv2 attr ") << uint64_t{e.attr_bits()} << " --> "
              << uint64_t{attr.bits} << lf;
  e.set_attr(attr);
  return 0;
}

}  // namespace ptsim
