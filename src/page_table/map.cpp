// Mapping, unmapping and attribute updates.
#include "format/trace.h"
#include "page_table/page_table.h"

namespace ptsim {

int32_t PageTable::handle_map(const uint64_t& size, const uint64_t& va, const uint64_t& pa,
                              const PTEAttribute& table_attr, const PTEAttribute& leaf_attr) {
  if (!page_size_ok(size) || !va_ok(va)) return -1;
  OutStream& out = *global_out;
  const uint64_t i0 = VA_I0(va), i1 = VA_I1(va), i2 = VA_I2(va);

  PageTableEntry e0 = lv0[i0];
  e0.set_ppn(i0 * BLOCK_ENTRIES);
  e0.set_attr(table_attr);
  store(LV0, i0, e0);

  PageTableEntry e1 = lv1[i1];
  if (size == HUGE_PAGE_SIZE) {
    // Whatever lv1[i1] held is overwritten; its lv2 block stays as it was.
    e1.set_ppn(PA2PPN(pa));
    e1.set_attr(leaf_attr);
    store(LV1, i1, e1);
    OutStream::Burst(out) << hex << trace::kLv0 << hex_digits(e0.raw) << lf << trace::kLv1
                          << hex_digits(e1.raw) << lf;
    return 0;
  }
  e1.set_ppn(i1 * BLOCK_ENTRIES);
  e1.set_attr(table_attr);
  store(LV1, i1, e1);
  OutStream::Burst(out) << hex << trace::kLv0 << hex_digits(e0.raw) << lf << trace::kLv1
                        << hex_digits(e1.raw) << lf;

  // Only the frame number says whether the slot is taken; the lv0 and lv1
  // updates above stay in effect either way.
  PageTableEntry e2 = lv2[i2];
  if (e2.ppn() != 0) return -1;
  e2.set_ppn(PA2PPN(pa));
  e2.set_attr(leaf_attr);
  store(LV2, i2, e2);
  OutStream::Burst(out) << trace::kLv2 << hex_digits(e2.raw) << lf;
  return 0;
}

int32_t PageTable::handle_unmap(const uint64_t& size, const uint64_t& va) {
  if (!page_size_ok(size) || !va_ok(va)) return -1;
  OutStream& out = *global_out;
  // Emptiness is the whole entry being zero, so a swapped-out page can go.
  const uint64_t i1 = VA_I1(va), i2 = VA_I2(va);
  const uint64_t e0 = lv0[VA_I0(va)].raw;
  if (size == HUGE_PAGE_SIZE) {
    OutStream::Burst(out) << hex << trace::kLv0 << hex_digits(e0) << lf;
    if (lv1[i1].raw == 0) return -1;
    store(LV1, i1, PageTableEntry{});
    OutStream::Burst(out) << trace::kLv1 << hex_digits(lv1[i1].raw) << lf;
    return 0;
  }
  // The lv2 line, when there is one, shows the entry as the unmap left it:
  // all zero.  The three lines are then one burst.
  const bool empty = lv2[i2].raw == 0;
  if (!empty) store(LV2, i2, PageTableEntry{});
  OutStream::Burst line(out);
  line << hex << trace::kLv0 << hex_digits(e0) << lf << trace::kLv1 << hex_digits(lv1[i1].raw)
       << lf;
  if (empty) return -1;
  line << trace::kLv2 << hex_digits(lv2[i2].raw) << lf;
  return 0;
}

int32_t PageTable::handle_update_attribute(const uint64_t& size, const uint64_t& va,
                                           const PTEAttribute& attr) {
  if (!page_size_ok(size) || !va_ok(va)) return -1;
  const bool huge = size == HUGE_PAGE_SIZE;
  const Level level = huge ? LV1 : LV2;
  const uint64_t idx = huge ? VA_I1(va) : VA_I2(va);
  PageTableEntry e = array(level)[idx];
  OutStream::Burst(*global_out) << hex << (huge ? trace::kLv1Attr : trace::kLv2Attr)
                                << hex_digits(e.attr_bits()) << trace::kAttrArrow << hex_digits(attr.bits)
                                << lf;
  e.set_attr(attr);
  store(level, idx, e);
  return 0;
}

}  // namespace ptsim
