// Mapping, unmapping and attribute updates on one table: the entries written,
// the results and the trace lines (the size and range refusals are in
// test_size_and_range.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "page_table/page_table.h"
#include "test_support.h"

using namespace ptsim;

namespace {

constexpr PTEAttribute kTable(PTE_V);

// A private table with the trace and diagnostic streams captured in memory.
class TableOpTest : public ::testing::Test {
 protected:

  int32_t map(uint64_t size, uint64_t va, uint64_t pa, uint8_t attr) {
    return t_.handle_map(size, va, pa, kTable, PTEAttribute(attr));
  }
  // Maps and drops the trace, for setting up a test.
  void setup_map(uint64_t size, uint64_t va, uint64_t pa, uint8_t attr) {
    ASSERT_EQ(map(size, va, pa, attr), 0);
    out_.take();
  }
  uint64_t lv1(int i) const { return t_.lv1_at(i).raw; }
  uint64_t lv2(int i) const { return t_.lv2_at(i).raw; }

  // A copy of every entry, to show that a refusal changed nothing.
  std::string snapshot() const {
    std::string s;
    auto put = [&s](uint64_t v) { s.append(reinterpret_cast<const char*>(&v), sizeof v); };
    for (int i = 0; i < LV0_ENTRIES; ++i) put(t_.lv0_at(i).raw);
    for (int i = 0; i < LV1_ENTRIES; ++i) put(lv1(i));
    for (int i = 0; i < LV2_ENTRIES; ++i) put(lv2(i));
    return s;
  }

  PageTable t_;
  OutStream out_;
  OutStream err_;
  StreamRedirect redirect_{out_, err_};
};

using MapTest = TableOpTest;
using UnmapTest = TableOpTest;
using UpdateAttrTest = TableOpTest;

}  // namespace

// ---- map -------------------------------------------------------------------

TEST_F(MapTest, FourKiBPage) {
  EXPECT_EQ(map(PAGE_SIZE, 0, 0x3000, 0x07), 0);
  EXPECT_EQ(out_.take(), "lv0 1\nlv1 1\nlv2 c07\n");
  EXPECT_EQ(err_.take(), "");
  EXPECT_EQ(t_.lv0_at(0).raw, 1u);
  EXPECT_EQ(lv1(0), 1u);
  EXPECT_EQ(lv2(0), 0xc07u);
  EXPECT_TRUE(out_.hex_mode());  // the trace is left hexadecimal
}

// The lv1 pointer records its child block (i1 × 512); the page offset of pa
// is dropped.
TEST_F(MapTest, LastPageOfTheModel) {
  EXPECT_EQ(map(PAGE_SIZE, 0x7ff000, 0x12345678, 0x1f), 0);
  EXPECT_EQ(out_.take(), "lv0 1\nlv1 180001\nlv2 48d141f\n");
  EXPECT_EQ(lv1(3), 0x180001u);
  EXPECT_EQ(lv2(2047), 0x48d141fu);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(lv1(i), 0u);
}

// pa bits above 55 do not fit the 44-bit frame number.
TEST_F(MapTest, FrameNumberLimitedTo44Bits) {
  EXPECT_EQ(map(PAGE_SIZE, 0x2000, 0xff00000000005000ull, 0x07), 0);
  EXPECT_EQ(lv2(2), 0x1407u);
  EXPECT_EQ(map(PAGE_SIZE, 0x3000, 0x00fffffffffff000ull, 0x07), 0);
  EXPECT_EQ(lv2(3), 0x3ffffffffffc07u);
}

// A va with bits above 38 selects the same entries as without them.
TEST_F(MapTest, HighVaBitsIgnored) {
  EXPECT_EQ(map(PAGE_SIZE, (1ull << 39) | 0x5000, 0x5000, 0x03), 0);
  EXPECT_EQ(out_.take(), "lv0 1\nlv1 1\nlv2 1403\n");
  EXPECT_EQ(lv2(5), 0x1403u);
}

TEST_F(MapTest, HugePageLeavesLv2Alone) {
  EXPECT_EQ(map(HUGE_PAGE_SIZE, 0x200000, 0x400000, 0x0b), 0);
  EXPECT_EQ(out_.take(), "lv0 1\nlv1 10000b\n");
  EXPECT_EQ(lv1(1), 0x10000bu);
  for (int i = 0; i < LV2_ENTRIES; ++i) ASSERT_EQ(lv2(i), 0u) << i;
}

// Neither va nor pa is checked for 2 MiB alignment.
TEST_F(MapTest, HugePageNotAligned) {
  EXPECT_EQ(map(HUGE_PAGE_SIZE, 0x3fffff, 0x401234, 0x0b), 0);
  EXPECT_EQ(out_.take(), "lv0 1\nlv1 10040b\n");
  EXPECT_EQ(lv1(1), 0x10040bu);
}

// A huge page replaces the table pointer; the 4 KiB leaves stay in lv2.
TEST_F(MapTest, HugeOverTableKeepsOldLeaves) {
  setup_map(PAGE_SIZE, 0x1000, 0x3000, 0x07);
  EXPECT_EQ(map(HUGE_PAGE_SIZE, 0, 0x400000, 0x0b), 0);
  EXPECT_EQ(lv1(0), 0x10000bu);
  EXPECT_EQ(lv2(1), 0xc07u);
  // And an existing huge page is simply overwritten.
  EXPECT_EQ(map(HUGE_PAGE_SIZE, 0x100000, 0x600000, 0x03), 0);
  EXPECT_EQ(lv1(0), 0x180003u);
}

// A 4 KiB map turns a huge page at i1 back into a table pointer.
TEST_F(MapTest, FourKiBOverHugeMakesTablePointer) {
  setup_map(HUGE_PAGE_SIZE, 0x400000, 0x400000, 0x0b);
  EXPECT_EQ(map(PAGE_SIZE, 0x401000, 0x9000, 0x03), 0);
  EXPECT_EQ(out_.take(), "lv0 1\nlv1 100001\nlv2 2403\n");
  EXPECT_EQ(lv1(2), 0x100001u);
  EXPECT_EQ(lv2(1025), 0x2403u);
}

// The second map rewrites lv0 and lv1, traces them, then refuses without a
// message and leaves the first leaf as it was.
TEST_F(MapTest, AlreadyMappedIsRefused) {
  setup_map(PAGE_SIZE, 0x5000, 0x5000, 0x03);
  EXPECT_EQ(map(PAGE_SIZE, 0x5000, 0x7000, 0x07), -1);
  EXPECT_EQ(out_.take(), "lv0 1\nlv1 1\n");
  EXPECT_EQ(err_.take(), "");
  EXPECT_EQ(lv2(5), 0x1403u);
}

// The lv0/lv1 updates of a refused map are not rolled back.
TEST_F(MapTest, RefusedMapKeepsLv1Rewrite) {
  setup_map(PAGE_SIZE, 0, 0x3000, 0x07);
  setup_map(HUGE_PAGE_SIZE, 0, 0x400000, 0x0b);
  EXPECT_EQ(map(PAGE_SIZE, 0, 0x7000, 0x03), -1);
  EXPECT_EQ(out_.take(), "lv0 1\nlv1 1\n");
  EXPECT_EQ(lv1(0), 1u);
  EXPECT_EQ(lv2(0), 0xc07u);
}

// Only the frame number decides whether a slot is taken.
TEST_F(MapTest, SlotTakenMeansNonZeroFrame) {
  // Frame 0 counts as free: the remap succeeds and replaces it.
  setup_map(PAGE_SIZE, 0x3000, 0, 0x03);
  EXPECT_EQ(lv2(3), 0x3u);
  EXPECT_EQ(map(PAGE_SIZE, 0x3000, 0x9000, 0x0f), 0);
  EXPECT_EQ(out_.take(), "lv0 1\nlv1 1\nlv2 240f\n");
  EXPECT_EQ(lv2(3), 0x240fu);
  // A flag-only entry with frame 0 is free as well.
  ASSERT_EQ(t_.handle_update_attribute(PAGE_SIZE, 0x4000, PTEAttribute(0x07)), 0);
  EXPECT_EQ(map(PAGE_SIZE, 0x4000, 0x1000, 0x03), 0);
  EXPECT_EQ(lv2(4), 0x403u);
  // An entry with v clear but a frame is taken.
  ASSERT_EQ(t_.handle_update_attribute(PAGE_SIZE, 0x4000, PTEAttribute(0x06)), 0);
  out_.take();
  EXPECT_EQ(map(PAGE_SIZE, 0x4000, 0x2000, 0x03), -1);
  EXPECT_EQ(lv2(4), 0x406u);
}

// ---- unmap -----------------------------------------------------------------

TEST_F(UnmapTest, FourKiBPage) {
  setup_map(PAGE_SIZE, 0x5000, 0x5000, 0x03);
  EXPECT_EQ(t_.handle_unmap(PAGE_SIZE, 0x5000), 0);
  EXPECT_EQ(out_.take(), "lv0 1\nlv1 1\nlv2 0\n");
  EXPECT_EQ(lv2(5), 0u);
  EXPECT_EQ(lv1(0), 1u);  // the pointer stays
  // A second unmap finds the entry zero: refused silently after lv0 and lv1.
  EXPECT_EQ(t_.handle_unmap(PAGE_SIZE, 0x5000), -1);
  EXPECT_EQ(out_.take(), "lv0 1\nlv1 1\n");
  EXPECT_EQ(err_.take(), "");
}

// lv0 and lv1 are traced but not tested.
TEST_F(UnmapTest, FreshTable) {
  EXPECT_EQ(t_.handle_unmap(PAGE_SIZE, 0x7ff000), -1);
  EXPECT_EQ(out_.take(), "lv0 0\nlv1 0\n");
  EXPECT_EQ(t_.handle_unmap(HUGE_PAGE_SIZE, 0x7ff000), -1);
  EXPECT_EQ(out_.take(), "lv0 0\n");
  EXPECT_EQ(err_.take(), "");
}

// Emptiness is the whole entry being zero, not v clear.
TEST_F(UnmapTest, AnyNonZeroEntryCanBeUnmapped) {
  for (uint8_t attr : {uint8_t{0x06}, uint8_t{0x01}, uint8_t{0x80}}) {
    SCOPED_TRACE(static_cast<int>(attr));
    setup_map(PAGE_SIZE, 0, 0x3000, 0x07);
    ASSERT_EQ(t_.handle_update_attribute(PAGE_SIZE, 0, PTEAttribute(attr)), 0);
    out_.take();
    EXPECT_EQ(t_.handle_unmap(PAGE_SIZE, 0), 0);
    EXPECT_EQ(lv2(0), 0u);
    out_.take();
  }
  // Frame 0 with flags only.
  ASSERT_EQ(t_.handle_update_attribute(PAGE_SIZE, 0x1000, PTEAttribute(0x06)), 0);
  EXPECT_EQ(t_.handle_unmap(PAGE_SIZE, 0x1000), 0);
  EXPECT_EQ(lv2(1), 0u);
}

// 4 KiB unmap does not look at the class of lv1.
TEST_F(UnmapTest, FourKiBUnderHugeLeaf) {
  setup_map(PAGE_SIZE, 0x1000, 0x3000, 0x07);
  setup_map(HUGE_PAGE_SIZE, 0, 0x400000, 0x0b);
  EXPECT_EQ(t_.handle_unmap(PAGE_SIZE, 0x1000), 0);
  EXPECT_EQ(out_.take(), "lv0 1\nlv1 10000b\nlv2 0\n");
  EXPECT_EQ(lv1(0), 0x10000bu);
  EXPECT_EQ(lv2(1), 0u);
}

TEST_F(UnmapTest, HugeLeaf) {
  setup_map(HUGE_PAGE_SIZE, 0x600000, 0x800000, 0x1f);
  EXPECT_EQ(t_.handle_unmap(HUGE_PAGE_SIZE, 0x7fffff), 0);
  EXPECT_EQ(out_.take(), "lv0 1\nlv1 0\n");
  EXPECT_EQ(lv1(3), 0u);
  EXPECT_EQ(t_.handle_unmap(HUGE_PAGE_SIZE, 0x600000), -1);
  EXPECT_EQ(out_.take(), "lv0 1\n");
}

// As for 4 KiB pages, only an all-zero lv1 entry is refused: a huge page with
// v clear (swapped out) can be unmapped.
TEST_F(UnmapTest, HugeWithValidClear) {
  setup_map(HUGE_PAGE_SIZE, 0x200000, 0x400000, 0x0b);
  ASSERT_EQ(t_.handle_update_attribute(HUGE_PAGE_SIZE, 0x200000, PTEAttribute(0x0a)), 0);
  ASSERT_EQ(lv1(1), 0x10000au);
  out_.take();
  EXPECT_EQ(t_.handle_unmap(HUGE_PAGE_SIZE, 0x200000), 0);
  EXPECT_EQ(out_.take(), "lv0 1\nlv1 0\n");
  EXPECT_EQ(lv1(1), 0u);
}

// A 2 MiB unmap removes a table pointer too; its lv2 block stays.
TEST_F(UnmapTest, HugeSizeOverTablePointer) {
  setup_map(PAGE_SIZE, 0x200000, 0x3000, 0x07);
  setup_map(PAGE_SIZE, 0x3ff000, 0x4000, 0x03);
  EXPECT_EQ(t_.handle_unmap(HUGE_PAGE_SIZE, 0x200000), 0);
  EXPECT_EQ(out_.take(), "lv0 1\nlv1 0\n");
  EXPECT_EQ(lv1(1), 0u);
  EXPECT_EQ(lv2(512), 0xc07u);
  EXPECT_EQ(lv2(1023), 0x1003u);
}

// ---- update_attribute --------------------------------------------------------

TEST_F(UpdateAttrTest, FourKiBReplacesByteKeepsFrame) {
  setup_map(PAGE_SIZE, 0, 0x3000, 0x07);
  EXPECT_EQ(t_.handle_update_attribute(PAGE_SIZE, 0, PTEAttribute(0x03)), 0);
  EXPECT_EQ(out_.take(), "lv2 attr 7 --> 3\n");
  EXPECT_EQ(lv2(0), 0xc03u);
  EXPECT_TRUE(out_.hex_mode());
  // Accessed and dirty bits go with the old byte.
  ASSERT_EQ(t_.handle_update_attribute(PAGE_SIZE, 0, PTEAttribute(0xc7)), 0);
  out_.take();
  EXPECT_EQ(t_.handle_update_attribute(PAGE_SIZE, 0, PTEAttribute(0x13)), 0);
  EXPECT_EQ(out_.take(), "lv2 attr c7 --> 13\n");
  EXPECT_EQ(lv2(0), 0xc13u);
}

TEST_F(UpdateAttrTest, HugeSelectsLv1) {
  setup_map(HUGE_PAGE_SIZE, 0x200000, 0x400000, 0x0b);
  EXPECT_EQ(t_.handle_update_attribute(HUGE_PAGE_SIZE, 0x3ff000, PTEAttribute(0x1f)), 0);
  EXPECT_EQ(out_.take(), "lv1 attr b --> 1f\n");
  EXPECT_EQ(lv1(1), 0x10001fu);
  // Over a table pointer the byte is replaced all the same.
  setup_map(PAGE_SIZE, 0, 0x3000, 0x07);
  EXPECT_EQ(t_.handle_update_attribute(HUGE_PAGE_SIZE, 0, PTEAttribute(0x1d)), 0);
  EXPECT_EQ(out_.take(), "lv1 attr 1 --> 1d\n");
  EXPECT_EQ(lv1(0), 0x1du);
  EXPECT_EQ(lv2(0), 0xc07u);
}

// No validity or class check: an empty slot becomes a flag-only entry.
TEST_F(UpdateAttrTest, EmptySlot) {
  EXPECT_EQ(t_.handle_update_attribute(PAGE_SIZE, 0x5000, PTEAttribute(0x07)), 0);
  EXPECT_EQ(out_.take(), "lv2 attr 0 --> 7\n");
  EXPECT_EQ(lv2(5), 0x7u);
  EXPECT_EQ(t_.lv0_at(0).raw, 0u);
  EXPECT_EQ(lv1(0), 0u);
  EXPECT_EQ(t_.handle_update_attribute(HUGE_PAGE_SIZE, 0x600000, PTEAttribute(0x03)), 0);
  EXPECT_EQ(out_.take(), "lv1 attr 0 --> 3\n");
  EXPECT_EQ(lv1(3), 0x3u);
}
