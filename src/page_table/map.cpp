// Mapping, unmapping and attribute updates.
#include "fast_paths.h"
#include "format/trace.h"
#include "page_table/page_table.h"
#include "page_table/table_fast.h"

namespace ptsim {

int32_t PageTable::handle_map(const uint64_t& size, const uint64_t& va, const uint64_t& pa,
                              const PTEAttribute& table_attr, const PTEAttribute& leaf_attr) {
  if constexpr (kFastPaths) return TableFast::map(*this, size, va, pa, table_attr, leaf_attr);
  return handle_map_plain(size, va, pa, table_attr, leaf_attr);
}

int32_t PageTable::handle_unmap(const uint64_t& size, const uint64_t& va) {
  if constexpr (kFastPaths) return TableFast::unmap(*this, size, va);
  return handle_unmap_plain(size, va);
}

// ---- The rules -----------------------------------------------------------------

// lv0 and lv1 are made table pointers whatever they held (a huge map makes
// lv1 its leaf instead), and their lines written; a 4 KiB slot is taken when
// its frame number is not zero, and the lv0 and lv1 updates stay in effect
// then.  Every entry is traced after its update, as the whole entry.
int32_t PageTable::handle_map_plain(uint64_t size, uint64_t va, uint64_t pa,
                                    PTEAttribute table_attr, PTEAttribute leaf_attr) {
  if (!page_size_ok(size) || !va_ok(va)) return -1;
  OutStream& out = *global_out;
  const uint64_t i0 = VA_I0(va), i1 = VA_I1(va), i2 = VA_I2(va);

  PageTableEntry e0 = lv0[i0];
  e0.set_ppn(i0 * BLOCK_ENTRIES);
  e0.set_attr(table_attr);
  store(LV0, i0, e0);
  OutStream::Burst(out) << hex << trace::kLv0 << e0.raw << lf;

  PageTableEntry e1 = lv1[i1];
  if (size == HUGE_PAGE_SIZE) {
    // Whatever lv1[i1] held is overwritten; its lv2 block stays as it was.
    e1.set_ppn(PA2PPN(pa));
    e1.set_attr(leaf_attr);
    store(LV1, i1, e1);
    OutStream::Burst(out) << trace::kLv1 << e1.raw << lf;
    return 0;
  }
  e1.set_ppn(i1 * BLOCK_ENTRIES);
  e1.set_attr(table_attr);
  store(LV1, i1, e1);
  OutStream::Burst(out) << trace::kLv1 << e1.raw << lf;

  PageTableEntry e2 = lv2[i2];
  if (e2.ppn() != 0) return -1;
  e2.set_ppn(PA2PPN(pa));
  e2.set_attr(leaf_attr);
  store(LV2, i2, e2);
  OutStream::Burst(out) << trace::kLv2 << e2.raw << lf;
  return 0;
}

// Emptiness is the whole entry being zero, so a swapped-out page can go.
// The lines show lv0 (and for a 4 KiB unmap lv1) as they are, untested, and
// the removed entry as the unmap left it: zero.
int32_t PageTable::handle_unmap_plain(uint64_t size, uint64_t va) {
  if (!page_size_ok(size) || !va_ok(va)) return -1;
  OutStream& out = *global_out;
  const uint64_t i0 = VA_I0(va), i1 = VA_I1(va), i2 = VA_I2(va);
  OutStream::Burst(out) << hex << trace::kLv0 << lv0[i0].raw << lf;
  if (size == HUGE_PAGE_SIZE) {
    if (lv1[i1].raw == 0) return -1;
    store(LV1, i1, PageTableEntry{});
    OutStream::Burst(out) << trace::kLv1 << lv1[i1].raw << lf;
    return 0;
  }
  OutStream::Burst(out) << trace::kLv1 << lv1[i1].raw << lf;
  if (lv2[i2].raw == 0) return -1;
  store(LV2, i2, PageTableEntry{});
  OutStream::Burst(out) << trace::kLv2 << lv2[i2].raw << lf;
  return 0;
}

// No validity or class check: the byte is replaced whatever the entry holds.
int32_t PageTable::handle_update_attribute(const uint64_t& size, const uint64_t& va,
                                           const PTEAttribute& attr) {
  if (!page_size_ok(size) || !va_ok(va)) return -1;
  const bool huge = size == HUGE_PAGE_SIZE;
  const Level level = huge ? LV1 : LV2;
  const uint64_t idx = huge ? VA_I1(va) : VA_I2(va);
  PageTableEntry e = array(level)[idx];
  OutStream::Burst(*global_out) << hex << (huge ? trace::kLv1Attr : trace::kLv2Attr)
                                << hex_digits(e.attr_bits()) << trace::kAttrArrow
                                << hex_digits(attr.bits) << lf;
  e.set_attr(attr);
  store(level, idx, e);
  return 0;
}

}  // namespace ptsim
