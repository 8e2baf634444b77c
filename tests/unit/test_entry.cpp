#include <gtest/gtest.h>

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
