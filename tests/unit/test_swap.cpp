// Swap in, swap out and the reclaim pass on one process table.
//
// Every expected entry value below is worked out from the entry layout: a
// leaf is (frame << 10) | flag byte, a table pointer (first child index << 10) | 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "page_table/page_table.h"
#include "test_support.h"

using namespace ptsim;

namespace {

constexpr uint64_t kPage = 0x1000;
constexpr uint64_t kHuge = 0x200000;

class SwapTest : public ::testing::Test {
 protected:

  void map4k(uint64_t va, uint64_t pa, uint8_t byte) {
    ASSERT_EQ(t_.handle_map(kPage, va, pa, PTEAttribute(PTE_V), PTEAttribute(byte)), 0);
  }
  void map_huge(uint64_t va, uint64_t pa, uint8_t byte) {
    ASSERT_EQ(t_.handle_map(kHuge, va, pa, PTEAttribute(PTE_V), PTEAttribute(byte)), 0);
  }
  void access(uint64_t va, bool write) {
    MemAccessReq req;
    req.is_read = !write;
    req.is_write = write;
    uint64_t pa = 0;
    ASSERT_EQ(t_.walk_page_table(req, va, uint64_t{0}, pa), 0);
  }
  // Drops whatever the set-up wrote to either stream and puts both back in
  // decimal, as at the start of a request.
  void forget_output() {
    trace_.take();
    diag_.take();
    trace_ << dec;
    diag_ << dec;
  }
  uint64_t lv1(int i) const { return t_.lv1_at(i).raw; }
  uint64_t lv2(int i) const { return t_.lv2_at(i).raw; }

  // Block 0: 4 KiB pages at 0x1000 (frame 7, byte 0x07) and 0x3000 (frame 9,
  // swapped out); block 1: huge page at frame 0x400, byte 0x0b; block 2: huge
  // page at frame 0x600, swapped out; block 3: nothing.
  void mixed_table() {
    map4k(0x1000, 0x7000, 0x07);
    map4k(0x3000, 0x9000, 0x07);
    ASSERT_EQ(t_.handle_swap_out(kPage, 0x3000), 0);
    map_huge(0x200000, 0x400000, 0x0b);
    map_huge(0x400000, 0x600000, 0x07);
    ASSERT_EQ(t_.handle_swap_out(kHuge, 0x400000), 0);
    ASSERT_EQ(lv2(1), 0x1c07u);
    ASSERT_EQ(lv2(3), 0x2406u);
    ASSERT_EQ(lv1(1), 0x10000bu);
    ASSERT_EQ(lv1(2), 0x180006u);
    forget_output();
  }

  PageTable t_;
  OutStream trace_;
  OutStream diag_;
  StreamRedirect redirect_{trace_, diag_};
};

TEST_F(SwapTest, OutThenInRestoresTheIdenticalValue) {
  // 4 KiB page, frame 7, byte 0x07, then d (write) and a (read): 0x1cc7.
  map4k(0x3000, 0x7000, 0x07);
  access(0x3000, true);
  access(0x3000, false);
  // Huge page, frame 0x800, byte 0x1b, then a: 0x20005b.
  map_huge(0x400000, 0x800000, 0x1b);
  access(0x400000, false);
  ASSERT_EQ(lv2(3), 0x1cc7u);
  ASSERT_EQ(lv1(2), 0x20005bu);
  forget_output();

  EXPECT_EQ(t_.handle_swap_out(kPage, 0x3fff), 0);
  EXPECT_EQ(lv2(3), 0x1cc6u);  // only v cleared
  EXPECT_EQ(summarize_level(&t_.lv2_at(0), LV2_ENTRIES).count, 0u);
  EXPECT_EQ(t_.handle_swap_out(kHuge, 0x5fffff), 0);
  EXPECT_EQ(lv1(2), 0x20005au);
  EXPECT_EQ(summarize_level(&t_.lv1_at(0), LV1_ENTRIES).count, 0u);

  EXPECT_EQ(t_.handle_swap_in(kPage, 0x3000), 0);
  EXPECT_EQ(lv2(3), 0x1cc7u);
  EXPECT_EQ(t_.handle_swap_in(kHuge, 0x400000), 0);
  EXPECT_EQ(lv1(2), 0x20005bu);
  EXPECT_EQ(summarize_level(&t_.lv2_at(0), LV2_ENTRIES).count, 1u);
  EXPECT_EQ(summarize_level(&t_.lv1_at(0), LV1_ENTRIES).count, 1u);
  EXPECT_EQ(trace_.take(), "");
  EXPECT_EQ(diag_.take(), "");
}

TEST_F(SwapTest, InvalidLv0IsTracedInHex) {
  // A fresh table has no lv0 entry; the va is written in hex whatever the
  // trace's base was.
  EXPECT_EQ(t_.handle_swap_in(kPage, 0x7ff123), -1);
  EXPECT_EQ(trace_.take(), "ERROR: invalid lv0 at va: 7ff123\n");
  EXPECT_TRUE(trace_.hex_mode());
  trace_ << dec;
  EXPECT_EQ(t_.handle_swap_in(kHuge, 0x600000), -1);
  EXPECT_EQ(trace_.take(), "ERROR: invalid lv0 at va: 600000\n");
  trace_ << dec;
  EXPECT_EQ(t_.handle_swap_out(kPage, 0x10), -1);
  EXPECT_EQ(trace_.take(), "ERROR: invalid lv0 at va: 10\n");
  trace_ << dec;
  EXPECT_EQ(t_.handle_swap_out(kHuge, 0x200000), -1);
  EXPECT_EQ(trace_.take(), "ERROR: invalid lv0 at va: 200000\n");
  EXPECT_TRUE(trace_.hex_mode());
  EXPECT_EQ(snapshot(t_), std::vector<uint64_t>(1 + 4 + 2048, 0));
  EXPECT_EQ(diag_.take(), "");
}

TEST_F(SwapTest, SwapOutOfInvalidLv1IsTracedInHex) {
  mixed_table();
  const auto before = snapshot(t_);
  // Block 3 is zero; block 2 is a swapped-out huge page.
  EXPECT_EQ(t_.handle_swap_out(kPage, 0x600000), -1);
  EXPECT_EQ(trace_.take(), "ERROR: invalid lv1 at va: 600000\n");
  EXPECT_TRUE(trace_.hex_mode());
  trace_ << dec;
  EXPECT_EQ(t_.handle_swap_out(kHuge, 0x7fffff), -1);
  EXPECT_EQ(trace_.take(), "ERROR: invalid lv1 at va: 7fffff\n");
  trace_ << dec;
  EXPECT_EQ(t_.handle_swap_out(kHuge, 0x400000), -1);
  EXPECT_EQ(trace_.take(), "ERROR: invalid lv1 at va: 400000\n");
  trace_ << dec;
  EXPECT_EQ(t_.handle_swap_out(kPage, 0x401000), -1);
  EXPECT_EQ(trace_.take(), "ERROR: invalid lv1 at va: 401000\n");
  EXPECT_EQ(snapshot(t_), before);
}

// The refusal numbers are written in whatever base the trace is in.
TEST_F(SwapTest, RefusalNumbersFollowTheTraceBase) {
  struct Case {
    const char* what;
    uint64_t size;
    uint64_t va;
    const char* dec_num;
    const char* hex_num;
  };
  const Case cases[] = {
      {"huge, lv1 a valid huge leaf", kHuge, 0x200000, "326", "146"},
      {"huge, lv1 a valid table pointer", kHuge, 0x1000, "326", "146"},
      {"4 KiB, lv1 zero", kPage, 0x600000, "337", "151"},
      {"4 KiB, lv1 a swapped-out huge leaf", kPage, 0x401000, "337", "151"},
      {"4 KiB, lv2 already valid", kPage, 0x1000, "342", "156"},
  };
  mixed_table();
  const auto before = snapshot(t_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    trace_ << dec;
    EXPECT_EQ(t_.handle_swap_in(c.size, c.va), -1);
    EXPECT_EQ(trace_.take(), std::string("handle_swap_in:") + c.dec_num + " ERROR.\n");
    EXPECT_FALSE(trace_.hex_mode());
    trace_ << hex;
    EXPECT_EQ(t_.handle_swap_in(c.size, c.va), -1);
    EXPECT_EQ(trace_.take(), std::string("handle_swap_in:") + c.hex_num + " ERROR.\n");
    EXPECT_TRUE(trace_.hex_mode());
    EXPECT_EQ(snapshot(t_), before);
  }
  EXPECT_EQ(diag_.take(), "");
}

TEST_F(SwapTest, ClassMismatchesFailSilently) {
  struct Case {
    const char* what;
    bool swap_in;
    uint64_t size;
    uint64_t va;
  };
  const Case cases[] = {
      {"4 KiB out under a huge leaf", false, kPage, 0x200000},
      {"4 KiB out under a huge leaf, other slot", false, kPage, 0x3ff000},
      {"huge out of a table pointer", false, kHuge, 0x0},
      {"4 KiB out of an all-zero slot", false, kPage, 0x2000},
      {"4 KiB out of a swapped-out slot", false, kPage, 0x3000},
      {"huge in of an all-zero lv1 entry", true, kHuge, 0x600000},
  };
  mixed_table();
  const auto before = snapshot(t_);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int32_t r = c.swap_in ? t_.handle_swap_in(c.size, c.va) : t_.handle_swap_out(c.size, c.va);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(trace_.take(), "");
    EXPECT_EQ(diag_.take(), "");
    EXPECT_EQ(snapshot(t_), before);
  }
}

TEST_F(SwapTest, HugeSwapInOfANonLeafPutsTheEntryBack) {
  // lv1[3]: frame 0xa00 with only u and g (0x30): setting v gives the shape
  // of a table pointer, so the entry must come back as 0x280030.
  map_huge(0x600000, 0xa00000, 0x03);
  ASSERT_EQ(t_.handle_update_attribute(kHuge, 0x600000, PTEAttribute(0x30)), 0);
  ASSERT_EQ(lv1(3), 0x280030u);
  forget_output();
  const auto before = snapshot(t_);
  EXPECT_EQ(t_.handle_swap_in(kHuge, 0x6abcde), -1);
  EXPECT_EQ(snapshot(t_), before);
  EXPECT_EQ(trace_.take(), "");
  // The all-zero entry of block 1 likewise stays zero, so a 4 KiB swap-in
  // there still finds lv1 invalid.
  EXPECT_EQ(t_.handle_swap_in(kHuge, 0x200000), -1);
  EXPECT_EQ(lv1(1), 0u);
  EXPECT_EQ(t_.handle_swap_in(kPage, 0x200000), -1);
  EXPECT_EQ(trace_.take(), "handle_swap_in:337 ERROR.\n");
}

TEST_F(SwapTest, SwapInOnlyLooksAtTheSlot) {
  mixed_table();
  // An all-zero slot in a table block becomes 1: v set, nothing else.
  EXPECT_EQ(t_.handle_swap_in(kPage, 0x5000), 0);
  EXPECT_EQ(lv2(5), 1u);
  // Under a valid huge leaf the 4 KiB swap-in does not look at lv1's class.
  EXPECT_EQ(t_.handle_swap_in(kPage, 0x203000), 0);
  EXPECT_EQ(lv2(515), 1u);
  EXPECT_EQ(lv1(1), 0x10000bu);
  // A swapped-out 4 KiB page comes back with its frame.
  EXPECT_EQ(t_.handle_swap_in(kPage, 0x3000), 0);
  EXPECT_EQ(lv2(3), 0x2407u);
  EXPECT_EQ(trace_.take(), "");
}

TEST_F(SwapTest, ReclaimPassEvictsEveryUnaccessedPage) {
  map4k(0x0000, 0x10000, 0x07);  // 0x4007, read below: a
  map4k(0x1000, 0x11000, 0x07);  // 0x4407, written below: d only
  map4k(0x2000, 0x12000, 0x03);  // 0x4803, untouched
  map4k(0x3000, 0x13000, 0x11);  // 0x4c11, valid though not a leaf
  map4k(0x4000, 0x14000, 0x07);  // 0x5007, swapped out below
  ASSERT_EQ(t_.handle_swap_out(kPage, 0x4000), 0);
  map_huge(0x200000, 0x400000, 0x07);  // 0x100007, read below
  map_huge(0x400000, 0x600000, 0x0f);  // 0x18000f, written below
  // A leaf in block 3 while lv1[3] stays zero: the pass skips the block.
  ASSERT_EQ(t_.handle_update_attribute(kPage, 0x600000, PTEAttribute(0x03)), 0);
  access(0x0000, false);
  access(0x1000, true);
  access(0x200000, false);
  access(0x400000, true);
  forget_output();

  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    EXPECT_EQ(t_.handle_swap_out_all(), 0);
    EXPECT_EQ(lv2(0), 0x4047u);
    EXPECT_EQ(lv2(1), 0x4486u);
    EXPECT_EQ(lv2(2), 0x4802u);
    EXPECT_EQ(lv2(3), 0x4c10u);
    EXPECT_EQ(lv2(4), 0x5006u);
    EXPECT_EQ(lv1(0), 1u);
    EXPECT_EQ(lv1(1), 0x100047u);
    EXPECT_EQ(lv1(2), 0x18008eu);
    EXPECT_EQ(lv1(3), 0u);
    EXPECT_EQ(lv2(1536), 3u);
    EXPECT_EQ(t_.lv0_at(0).raw, 1u);
    EXPECT_EQ(trace_.take(), "");
    EXPECT_EQ(diag_.take(), "");
  }
}

TEST_F(SwapTest, ReclaimPassDoesNotConsultLv0) {
  // A huge leaf made by an attribute update on a fresh table: lv0 stays zero.
  ASSERT_EQ(t_.handle_update_attribute(kHuge, 0x0, PTEAttribute(0x03)), 0);
  ASSERT_EQ(lv1(0), 3u);
  ASSERT_EQ(t_.lv0_at(0).raw, 0u);
  forget_output();
  EXPECT_EQ(t_.handle_swap_out_all(), 0);
  EXPECT_EQ(lv1(0), 2u);
  // An empty table is left as it is.
  PageTable empty;
  EXPECT_EQ(empty.handle_swap_out_all(), 0);
  EXPECT_EQ(snapshot(empty), std::vector<uint64_t>(1 + 4 + 2048, 0));
  EXPECT_EQ(trace_.take(), "");
}

TEST_F(SwapTest, HighVaBitsSelectTheSameEntries) {
  map4k(0x1000, 0x5000, 0x07);
  forget_output();
  EXPECT_EQ(t_.handle_swap_out(kPage, 0x8000001000ull), 0);
  EXPECT_EQ(lv2(1), 0x1406u);
  EXPECT_EQ(t_.handle_swap_in(kPage, 0xffffff8000001000ull), 0);
  EXPECT_EQ(lv2(1), 0x1407u);
  EXPECT_EQ(diag_.take(), "");
}

}  // namespace
