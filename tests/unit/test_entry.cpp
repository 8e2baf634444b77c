// The entry format (frame-number and flag-byte writes, entry classes), the
// virtual-address decomposition and the state of a freshly built table.
#include <gtest/gtest.h>

#include <cstdint>

#include "page_table/page_table.h"

using namespace ptsim;

TEST(Entry, PpnWriteKeepsOtherBits) {
  PageTableEntry e;
  e.raw = 0xffc00000000003ffull;  // reserved, rsw and flag bits all set
  e.set_ppn(0x123);
  EXPECT_EQ(e.raw, 0xffc00000000003ffull | (0x123ull << 10));
  e.set_ppn(~0ull);  // limited to 44 bits
  EXPECT_EQ(e.raw, ~0ull);
}

TEST(Entry, PpnWriteReplacesOldFrameAndDropsBitsAbove44) {
  PageTableEntry e;
  e.raw = 0x3ffffffffffc00ull | 0x0f;  // every frame bit set, flags 0x0f
  e.set_ppn(0x5);
  EXPECT_EQ(e.raw, 0x140full);
  EXPECT_EQ(e.ppn(), 0x5u);
  // Bit 44 and above of the frame number have nowhere to go.
  e.set_ppn((1ull << 44) | (0xabull << 50) | 0x7);
  EXPECT_EQ(e.raw, 0x1c0full);
  EXPECT_EQ(e.ppn(), 0x7u);
  e.set_ppn((1ull << 44) - 1);
  EXPECT_EQ(e.raw, 0x3ffffffffffc0full);
  EXPECT_EQ(e.ppn(), (1ull << 44) - 1);
}

TEST(Entry, AttrWriteReplacesLowByteOnly) {
  PageTableEntry e;
  e.raw = 0xffc0000000000300ull | (0xabcull << 10) | 0xff;
  e.set_attr(PTEAttribute(0x5a));
  EXPECT_EQ(e.raw, 0xffc0000000000300ull | (0xabcull << 10) | 0x5a);
  EXPECT_EQ(e.attr_bits(), 0x5a);
  EXPECT_EQ(e.ppn(), 0xabcu);
  e.set_attr(PTEAttribute(0));
  EXPECT_EQ(e.raw, 0xffc0000000000300ull | (0xabcull << 10));
}

TEST(Entry, FlagConstantsFollowTheByteLayout) {
  EXPECT_EQ(PTE_V, 0x01);
  EXPECT_EQ(PTE_R, 0x02);
  EXPECT_EQ(PTE_W, 0x04);
  EXPECT_EQ(PTE_X, 0x08);
  EXPECT_EQ(PTE_U, 0x10);
  EXPECT_EQ(PTE_G, 0x20);
  EXPECT_EQ(PTE_A, 0x40);
  EXPECT_EQ(PTE_D, 0x80);
}

// A table pointer has the low four bits exactly 0001; u, g, a, d and the
// frame number do not change the class.  A leaf is valid with r, w or x.
TEST(Entry, Classes) {
  struct Case {
    uint64_t raw;
    bool valid, table, leaf;
  };
  const Case cases[] = {
      {0x0, false, false, false},
      {0x1, true, true, false},
      {0x11, true, true, false},   // v u
      {0x21, true, true, false},   // v g
      {0xc1, true, true, false},   // v a d
      {0xf1, true, true, false},   // everything but r w x
      {0x80001, true, true, false},
      {0x3, true, false, true},    // v r
      {0x5, true, false, true},    // v w
      {0x9, true, false, true},    // v x
      {0xf, true, false, true},
      {0xc07, true, false, true},
      {0xc47, true, false, true},  // accessed leaf
      {0x2, false, false, false},  // r without v
      {0xe, false, false, false},
      {0xc06, false, false, false},  // a swapped-out leaf keeps its frame
      {0xfe, false, false, false},
      {0x400, false, false, false},  // frame only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "raw 0x" << std::hex << c.raw);
    PageTableEntry e;
    e.raw = c.raw;
    EXPECT_EQ(e.is_valid(), c.valid);
    EXPECT_EQ(e.is_table(), c.table);
    EXPECT_EQ(e.is_leaf(), c.leaf);
  }
}

TEST(VaIndex, Decomposition) {
  struct Case {
    uint64_t va, i0, i1, i2;
  };
  const Case cases[] = {
      {0x0, 0, 0, 0},
      {0xfff, 0, 0, 0},
      {0x1000, 0, 0, 1},
      {0xa000, 0, 0, 10},
      {0x1ff000, 0, 0, 511},
      {0x1fffff, 0, 0, 511},
      {0x200000, 0, 1, 512},
      {0x600000, 0, 3, 1536},   // first page of block 3
      {0x7ff000, 0, 3, 2047},   // last page of the model
      {0x7fffff, 0, 3, 2047},
      {0x800000, 0, 4, 2048},   // first byte past the model
      {0x40000000, 1, 512, 262144},
      {0x7fffffffffull, 0x1ff, 0x3ffff, 0x7ffffff},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "va 0x" << std::hex << c.va);
    EXPECT_EQ(VA_I0(c.va), c.i0);
    EXPECT_EQ(VA_I1(c.va), c.i1);
    EXPECT_EQ(VA_I2(c.va), c.i2);
    // Bits 39-63 take no part: adding 2^39 (or setting all of them) changes nothing.
    for (uint64_t high : {1ull << 39, 0xffffff8000000000ull}) {
      EXPECT_EQ(VA_I0(c.va | high), c.i0);
      EXPECT_EQ(VA_I1(c.va | high), c.i1);
      EXPECT_EQ(VA_I2(c.va | high), c.i2);
    }
  }
  EXPECT_EQ(PAGE_OFFSET(0x123456), 0x456u);
  EXPECT_EQ(HUGE_OFFSET(0x123456), 0x123456u);
  EXPECT_EQ(HUGE_OFFSET(0x323456), 0x123456u);
}

// The modelled space is va bits 23-38 all zero.
TEST(VaIndex, ModelBounds) {
  EXPECT_TRUE(va_in_model(0));
  EXPECT_TRUE(va_in_model(0x7fffff));
  EXPECT_TRUE(va_in_model(1ull << 39));
  EXPECT_TRUE(va_in_model(0xffffff80007ff000ull));
  EXPECT_FALSE(va_in_model(0x800000));
  EXPECT_FALSE(va_in_model(1ull << 30));
  EXPECT_FALSE(va_in_model(1ull << 38));
  EXPECT_FALSE(va_in_model((1ull << 39) | 0x800000));
}

namespace {

void expect_all_zero(const PageTable& t) {
  for (int i = 0; i < LV0_ENTRIES; ++i) EXPECT_EQ(t.lv0_at(i).raw, 0u) << "lv0 " << i;
  for (int i = 0; i < LV1_ENTRIES; ++i) EXPECT_EQ(t.lv1_at(i).raw, 0u) << "lv1 " << i;
  for (int i = 0; i < LV2_ENTRIES; ++i) EXPECT_EQ(t.lv2_at(i).raw, 0u) << "lv2 " << i;
}

}  // namespace

TEST(FreshTable, EveryEntryZeroAndReportEmpty) {
  EXPECT_EQ(LV0_ENTRIES, 1);
  EXPECT_EQ(LV1_ENTRIES, 4);
  EXPECT_EQ(LV2_ENTRIES, 2048);
  PageTable t;
  expect_all_zero(t);
  OutStream s;
  s.set_show_base(true);
  t.report(s);
  EXPECT_EQ(s.take(), "0 0\n0 0\n0 0\n");
}

TEST(FreshTable, ClearRestoresTheFreshState) {
  OutStream* saved = global_out;
  OutStream trace(OutStream::kDiscard);
  global_out = &trace;
  PageTable t;
  ASSERT_EQ(t.handle_map(PAGE_SIZE, 0x7ff000, 0x3000, PTEAttribute(PTE_V), PTEAttribute(0x07)), 0);
  ASSERT_EQ(t.handle_map(HUGE_PAGE_SIZE, 0, 0x400000, PTEAttribute(PTE_V), PTEAttribute(0x0b)), 0);
  global_out = saved;
  OutStream s;
  s.set_show_base(true);
  t.report(s);
  EXPECT_EQ(s.take(), "0 0\n1 0x10000b\n1 0x60380\n");  // 0xc07 at index 2047, shifted by 7
  t.clear();
  expect_all_zero(t);
  t.report(s);
  EXPECT_EQ(s.take(), "0 0\n0 0\n0 0\n");
}
