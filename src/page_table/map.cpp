// Mapping, unmapping and attribute updates.
#include <array>
#include <cstring>

#include "fast_paths.h"
#include "format/trace.h"
#include "page_table/page_table.h"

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

void PageTable::make_upper_lines(UpperLines& u, uint64_t e0, uint64_t e1, bool base) {
  char* p = u.text;
  std::memcpy(p, trace::kLv0, sizeof trace::kLv0 - 1);
  p = number_text::format(p + sizeof trace::kLv0 - 1, e0, true, base);
  *p++ = '\n';
  std::memcpy(p, trace::kLv1, sizeof trace::kLv1 - 1);
  p = number_text::format(p + sizeof trace::kLv1 - 1, e1, true, base);
  *p++ = '\n';
  u.e0 = e0, u.e1 = e1, u.base = uint8_t{base};
  u.len = static_cast<uint8_t>(p - u.text);
}

inline void PageTable::put_upper_lines(OutStream::Burst& line, uint64_t i1, uint64_t e0,
                                       uint64_t e1) {
  if constexpr (!kFastPaths) {
    line << hex << trace::kLv0 << e0 << lf << trace::kLv1 << e1 << lf;
    return;
  }
  UpperLines& u = upper_lines_[i1 % LV1_ENTRIES];
  const bool base = global_out->show_base();
  if (u.e0 != e0 || u.e1 != e1 || u.base != uint8_t{base}) make_upper_lines(u, e0, e1, base);
  line << hex;
  line.fixed_from<UpperLines::kCopy>(u.text, u.len);
}

int32_t PageTable::handle_map(const uint64_t& size, const uint64_t& va, const uint64_t& pa,
                              const PTEAttribute& table_attr, const PTEAttribute& leaf_attr) {
  if (!page_size_ok(size) || !va_ok(va)) return -1;
  OutStream& out = *global_out;
  // Within the model i0 is 0 and i1 below LV1_ENTRIES; the mask tells the
  // compiler so.
  const uint64_t at = va & MODEL_MASK;
  const uint64_t i0 = VA_I0(at), i1 = VA_I1(at), i2 = VA_I2(at);

  // The lv0 and lv1 entries a map writes are mostly the ones already there.
  PageTableEntry e0 = lv0[i0];
  e0.set_ppn(i0 * BLOCK_ENTRIES);
  e0.set_attr(table_attr);
  store_if_changed(LV0, i0, e0);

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
  store_if_changed(LV1, i1, e1);
  {
    OutStream::Burst line(out);
    put_upper_lines(line, i1, e0.raw, e1.raw);
  }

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
  const uint64_t at = va & MODEL_MASK;  // i0 is 0, i1 below LV1_ENTRIES
  const uint64_t i1 = VA_I1(at), i2 = VA_I2(at);
  const uint64_t e0 = lv0[VA_I0(at)].raw;
  if (size == HUGE_PAGE_SIZE) {
    OutStream::Burst(out) << hex << trace::kLv0 << hex_digits(e0) << lf;
    if (lv1[i1].raw == 0) return -1;
    store(LV1, i1, PageTableEntry{});
    OutStream::Burst(out) << trace::kLv1 << hex_digits(lv1[i1].raw) << lf;
    return 0;
  }
  // The lv2 line, when there is one, shows the entry as the unmap left it:
  // all zero.  The three lines are then one burst.  No branch depends on
  // whether the entry was empty: clearing an empty entry changes nothing,
  // and the lv2 line is written and counted only if it was not.
  const bool empty = lv2[i2].raw == 0;
  store(LV2, i2, PageTableEntry{});
  OutStream::Burst line(out);
  put_upper_lines(line, i1, e0, lv1[i1].raw);
  if constexpr (kFastPaths) {
    line.fixed_from<kLv2Zero.size()>(kLv2Zero.data(), empty ? 0 : kLv2Zero.size());
  } else if (!empty) {
    line << trace::kLv2 << lv2[i2].raw << lf;
  }
  return -int32_t{empty};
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
