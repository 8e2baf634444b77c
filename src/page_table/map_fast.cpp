// The fast twins of map and unmap (map.cpp): TableFast::map and
// TableFast::unmap write exactly the bytes of handle_map_plain and
// handle_unmap_plain and make exactly their changes (see table_fast.h).
//
// Tricks, and the figure that pays for each (bench/README.md):
// - The lv0 and lv1 lines are copied from text kept per block
//   (UpperLines), and an upper entry left as it was is not stored again:
//   about 20 instructions a map.
// - Each map's and unmap's lines are one burst (one test for room); an
//   unmap's lv2 line, always "lv2 0", is copied, and counted only when the
//   entry was not empty, with no branch on that.
#include <array>
#include <cstring>

#include "format/trace.h"
#include "page_table/table_fast.h"

namespace ptsim {

namespace {

// The lv2 line of an entry of zero, whose digits are "0" in any show-base
// setting.
constexpr auto kLv2Zero = [] {
  std::array<char, sizeof trace::kLv2 + 1> line{};
  for (size_t i = 0; i + 1 < sizeof trace::kLv2; ++i) line[i] = trace::kLv2[i];
  line[sizeof trace::kLv2 - 1] = '0';
  line[sizeof trace::kLv2] = '\n';
  return line;
}();

}  // namespace

void UpperLines::make(uint64_t lv0_entry, uint64_t lv1_entry, bool show_base) {
  char* p = text;
  std::memcpy(p, trace::kLv0, sizeof trace::kLv0 - 1);
  p = number_text::format(p + sizeof trace::kLv0 - 1, lv0_entry, true, show_base);
  *p++ = '\n';
  std::memcpy(p, trace::kLv1, sizeof trace::kLv1 - 1);
  p = number_text::format(p + sizeof trace::kLv1 - 1, lv1_entry, true, show_base);
  *p++ = '\n';
  e0 = lv0_entry, e1 = lv1_entry, base = uint8_t{show_base};
  len = static_cast<uint8_t>(p - text);
}

inline void TableFast::put_upper_lines(PageTable& t, OutStream::Burst& line, uint64_t i1,
                                       uint64_t e0, uint64_t e1) {
  UpperLines& u = t.caches_.upper_lines(i1);
  const bool base = global_out->show_base();
  if (u.e0 != e0 || u.e1 != e1 || u.base != uint8_t{base}) u.make(e0, e1, base);
  line << hex;
  line.fixed_from<UpperLines::kCopy>(u.text, u.len);
}

int32_t TableFast::map(PageTable& t, uint64_t size, uint64_t va, uint64_t pa,
                       PTEAttribute table_attr, PTEAttribute leaf_attr) {
  if (!PageTable::page_size_ok(size) || !PageTable::va_ok(va)) return -1;
  OutStream& out = *global_out;
  // Within the model i0 is 0 and i1 below LV1_ENTRIES; the mask tells the
  // compiler so.
  const uint64_t in_model = va & MODEL_MASK;
  const uint64_t i0 = VA_I0(in_model), i1 = VA_I1(in_model), i2 = VA_I2(in_model);

  PageTableEntry e0 = t.lv0[i0];
  e0.set_ppn(i0 * BLOCK_ENTRIES);
  e0.set_attr(table_attr);
  // The upper entries a map writes are mostly the ones already there, and
  // storing an unchanged entry changes nothing.
  if (t.lv0[i0].raw != e0.raw) t.store(LV0, i0, e0);

  PageTableEntry e1 = t.lv1[i1];
  if (size == HUGE_PAGE_SIZE) {
    e1.set_ppn(PA2PPN(pa));
    e1.set_attr(leaf_attr);
    t.store(LV1, i1, e1);
    OutStream::Burst(out) << hex << trace::kLv0 << hex_digits(e0.raw) << lf << trace::kLv1
                          << hex_digits(e1.raw) << lf;
    return 0;
  }
  e1.set_ppn(i1 * BLOCK_ENTRIES);
  e1.set_attr(table_attr);
  if (t.lv1[i1].raw != e1.raw) t.store(LV1, i1, e1);
  {
    OutStream::Burst line(out);
    put_upper_lines(t, line, i1, e0.raw, e1.raw);
  }

  PageTableEntry e2 = t.lv2[i2];
  if (e2.ppn() != 0) return -1;
  e2.set_ppn(PA2PPN(pa));
  e2.set_attr(leaf_attr);
  t.store(LV2, i2, e2);
  OutStream::Burst(out) << trace::kLv2 << hex_digits(e2.raw) << lf;
  return 0;
}

int32_t TableFast::unmap(PageTable& t, uint64_t size, uint64_t va) {
  if (!PageTable::page_size_ok(size) || !PageTable::va_ok(va)) return -1;
  OutStream& out = *global_out;
  const uint64_t in_model = va & MODEL_MASK;  // i0 is 0, i1 below LV1_ENTRIES
  const uint64_t i1 = VA_I1(in_model), i2 = VA_I2(in_model);
  const uint64_t e0 = t.lv0[VA_I0(in_model)].raw;
  if (size == HUGE_PAGE_SIZE) {
    OutStream::Burst(out) << hex << trace::kLv0 << hex_digits(e0) << lf;
    if (t.lv1[i1].raw == 0) return -1;
    t.store(LV1, i1, PageTableEntry{});
    OutStream::Burst(out) << trace::kLv1 << hex_digits(t.lv1[i1].raw) << lf;
    return 0;
  }
  // Clearing an empty entry changes nothing, and the lv2 line is written
  // and counted only if it was not empty.
  const bool empty = t.lv2[i2].raw == 0;
  t.store(LV2, i2, PageTableEntry{});
  OutStream::Burst line(out);
  put_upper_lines(t, line, i1, e0, t.lv1[i1].raw);
  line.fixed_from<kLv2Zero.size()>(kLv2Zero.data(), empty ? 0 : kLv2Zero.size());
  return -int32_t{empty};
}

}  // namespace ptsim
