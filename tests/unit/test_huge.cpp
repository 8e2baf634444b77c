// Huge-page split and promotion on one process table.
//
// Expected entries follow the entry layout: a leaf is (frame << 10) | flag
// byte, a table pointer over block b is ((b * 512) << 10) | 1.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "page_table/page_table.h"
#include "test_support.h"

using namespace ptsim;

namespace {

constexpr uint64_t kPage = 0x1000;
constexpr uint64_t kHuge = 0x200000;
constexpr uint64_t kFrames = 1ull << 44;

constexpr uint64_t leaf(uint64_t frame, uint8_t byte) { return (frame << 10) | byte; }
constexpr uint64_t table_ptr(int block) { return (static_cast<uint64_t>(block) * 512 << 10) | 1; }
constexpr uint64_t block_va(int block) { return static_cast<uint64_t>(block) << 21; }
constexpr uint64_t page_va(int block, int k) {
  return block_va(block) + (static_cast<uint64_t>(k) << 12);
}

// Public: the case tables below change the table through a fixture reference.
class HugeTest : public ::testing::Test {
 public:

  void map4k(uint64_t va, uint64_t pa, uint8_t byte) {
    ASSERT_EQ(t_.handle_map(kPage, va, pa, PTEAttribute(PTE_V), PTEAttribute(byte)), 0);
  }
  void map_huge(uint64_t va, uint64_t pa, uint8_t byte) {
    ASSERT_EQ(t_.handle_map(kHuge, va, pa, PTEAttribute(PTE_V), PTEAttribute(byte)), 0);
  }
  void set_byte(uint64_t size, uint64_t va, uint8_t byte) {
    ASSERT_EQ(t_.handle_update_attribute(size, va, PTEAttribute(byte)), 0);
  }
  // Gives the 4 KiB page at va another frame (same flag byte afterwards).
  void remap(uint64_t va, uint64_t frame) {
    const uint8_t byte = t_.lv2_at(static_cast<int>(VA_I2(va))).attr_bits();
    ASSERT_EQ(t_.handle_unmap(kPage, va), 0);
    map4k(va, frame << 12, 0x01);
    set_byte(kPage, va, byte);
  }
  // A huge page with frame F and the full flag byte A in block b, split into
  // 512 pages F..F+511 with byte A.
  void split_block(int b, uint64_t frame, uint8_t byte) {
    map_huge(block_va(b), frame << 12, 0x03);
    set_byte(kHuge, block_va(b), byte);
    ASSERT_EQ(t_.handle_split(kPage, block_va(b)), 0);
  }
  void forget_output() {
    trace_.take();
    diag_.take();
    trace_ << dec;
    diag_ << dec;
  }
  uint64_t lv1(int i) const { return t_.lv1_at(i).raw; }
  uint64_t lv2(int i) const { return t_.lv2_at(i).raw; }
  void expect_block(int b, uint64_t frame, uint8_t byte) {
    for (int k = 0; k < 512; ++k) {
      ASSERT_EQ(lv2(b * 512 + k), leaf((frame + static_cast<uint64_t>(k)) % kFrames, byte))
          << "entry " << b * 512 + k;
    }
  }
  void expect_block_zero(int b) {
    for (int k = 0; k < 512; ++k) ASSERT_EQ(lv2(b * 512 + k), 0u) << "entry " << b * 512 + k;
  }

  PageTable t_;
  OutStream trace_;
  OutStream diag_;
  StreamRedirect redirect_{trace_, diag_};
};

TEST_F(HugeTest, SplitKeepsFrameAndFlagByte) {
  struct Case {
    int block;
    uint64_t frame;
    uint8_t byte;
  };
  const Case cases[] = {
      {0, 0x1, 0xff},                // every flag, a and d included
      {1, 0x3400, 0x57},             // u, a, r, w
      {2, 0xffffffffe00, 0x0b},      // ends exactly at frame 2^44-1
      {3, kFrames - 256, 0x23},      // wraps to frame 0 at entry 256
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.block);
    map_huge(block_va(c.block), c.frame << 12, 0x03);
    set_byte(kHuge, block_va(c.block), c.byte);
    ASSERT_EQ(lv1(c.block), leaf(c.frame, c.byte));
    forget_output();
    const auto before = snapshot(t_);
    EXPECT_EQ(t_.handle_split(kPage, block_va(c.block) + 0x1234), 0);
    EXPECT_EQ(lv1(c.block), table_ptr(c.block));
    expect_block(c.block, c.frame, c.byte);
    // Nothing else changed.
    auto after = snapshot(t_);
    for (int k = 0; k < 512; ++k) after[5 + static_cast<size_t>(c.block * 512 + k)] = before[5 + static_cast<size_t>(c.block * 512 + k)];
    after[1 + static_cast<size_t>(c.block)] = before[1 + static_cast<size_t>(c.block)];
    EXPECT_EQ(after, before);
    EXPECT_EQ(trace_.take(), "");
    EXPECT_EQ(diag_.take(), "");
  }
  EXPECT_EQ(lv2(1536 + 255), leaf(kFrames - 1, 0x23));
  EXPECT_EQ(lv2(1536 + 256), leaf(0, 0x23));
  EXPECT_EQ(lv2(2047), leaf(255, 0x23));
}

TEST_F(HugeTest, SplitOfAFreshBlockGivesEntriesThatAreNoLeaves) {
  EXPECT_EQ(t_.handle_split(kPage, 0x600000), 0);
  EXPECT_EQ(t_.lv0_at(0).raw, 0u);
  EXPECT_EQ(lv1(3), 0x180001u);  // frame 1536, byte 1
  for (int k = 0; k < 512; ++k) ASSERT_EQ(lv2(1536 + k), static_cast<uint64_t>(k) << 10) << k;
  EXPECT_EQ(summarize_level(&t_.lv1_at(0), LV1_ENTRIES).count, 0u);
  EXPECT_EQ(summarize_level(&t_.lv2_at(0), LV2_ENTRIES).count, 0u);
  EXPECT_EQ(trace_.take(), "");
}

TEST_F(HugeTest, SplitOfASwappedOutHugePageKeepsVClear) {
  map_huge(0x200000, 0x3000000, 0x07);
  ASSERT_EQ(t_.handle_swap_out(kHuge, 0x200000), 0);
  forget_output();
  EXPECT_EQ(t_.do_split_hugepage(1), 0);
  EXPECT_EQ(lv1(1), table_ptr(1));
  expect_block(1, 0x3000, 0x06);
}

TEST_F(HugeTest, SplitRefusesATablePointerInDecimal) {
  map4k(0x1000, 0x5000, 0x07);         // lv1[0] a table pointer
  map_huge(0x200000, 0x800000, 0x11);  // lv1[1] u only: a table pointer by shape
  forget_output();
  const auto before = snapshot(t_);
  for (int b : {0, 1}) {
    SCOPED_TRACE(b);
    trace_ << hex;
    EXPECT_EQ(t_.handle_split(kPage, block_va(b)), -1);
    EXPECT_EQ(trace_.take(), "do_split_hugepage:516 ERROR.\n");
    EXPECT_FALSE(trace_.hex_mode());
    trace_ << hex;
    EXPECT_EQ(t_.do_split_hugepage(b), -1);
    EXPECT_EQ(trace_.take(), "do_split_hugepage:516 ERROR.\n");
    EXPECT_EQ(snapshot(t_), before);
  }
}

TEST_F(HugeTest, SplitThenPromoteRestoresTheHugePage) {
  // Frame not 512-aligned; g, a and d in the byte.
  for (bool flag : {false, true}) {
    SCOPED_TRACE(flag);
    t_.clear();
    split_block(2, 0x5555, 0xe7);
    forget_output();
    EXPECT_EQ(t_.handle_promote(kHuge, 0x5fffff, flag), 0);
    EXPECT_EQ(lv1(2), leaf(0x5555, 0xe7));
    expect_block_zero(2);
    EXPECT_EQ(trace_.take(), "");
    EXPECT_EQ(diag_.take(), "");
  }
}

// Refusals of a promotion: block 1 split from frame 0x2000, byte 0x07, then
// one change; the message is written in the trace's base, the block untouched.
TEST_F(HugeTest, PromoteRefusals) {
  struct Case {
    const char* what;
    std::function<void(HugeTest&)> change;
    const char* dec_text;
    const char* hex_text;
  };
  const Case cases[] = {
      {"entry 0 invalid", [](HugeTest& f) { ASSERT_EQ(f.t_.handle_swap_out(kPage, page_va(1, 0)), 0); },
       "do_promote:442 ERROR.512\n", "do_promote:1ba ERROR.200\n"},
      {"entry 5 invalid", [](HugeTest& f) { ASSERT_EQ(f.t_.handle_swap_out(kPage, page_va(1, 5)), 0); },
       "do_promote:442 ERROR.517\n", "do_promote:1ba ERROR.205\n"},
      {"entry 511 invalid", [](HugeTest& f) { ASSERT_EQ(f.t_.handle_swap_out(kPage, page_va(1, 511)), 0); },
       "do_promote:442 ERROR.1023\n", "do_promote:1ba ERROR.3ff\n"},
      {"entry 9 another frame", [](HugeTest& f) { f.remap(page_va(1, 9), 0x7000); },
       "do_promote:446 ERROR.\n", "do_promote:1be ERROR.\n"},
      {"entry 1 the same frame as entry 0", [](HugeTest& f) { f.remap(page_va(1, 1), 0x2000); },
       "do_promote:446 ERROR.\n", "do_promote:1be ERROR.\n"},
      {"entry 3 differs above bit 31 only", [](HugeTest& f) { f.remap(page_va(1, 3), 0x100002003ull); },
       "do_promote:446 ERROR.\n", "do_promote:1be ERROR.\n"},
      {"entry 7 accessed", [](HugeTest& f) { f.set_byte(kPage, page_va(1, 7), 0x47); },
       "do_promote:457 ERROR.\n", "do_promote:1c9 ERROR.\n"},
      {"entry 0 accessed", [](HugeTest& f) { f.set_byte(kPage, page_va(1, 0), 0x47); },
       "do_promote:457 ERROR.\n", "do_promote:1c9 ERROR.\n"},
      {"entry 7 dirty", [](HugeTest& f) { f.set_byte(kPage, page_va(1, 7), 0x87); },
       "do_promote:457 ERROR.\n", "do_promote:1c9 ERROR.\n"},
      {"entry 7 x instead of w", [](HugeTest& f) { f.set_byte(kPage, page_va(1, 7), 0x0b); },
       "do_promote:457 ERROR.\n", "do_promote:1c9 ERROR.\n"},
      {"entry 7 without w but accessed", [](HugeTest& f) { f.set_byte(kPage, page_va(1, 7), 0x43); },
       "do_promote:457 ERROR.\n", "do_promote:1c9 ERROR.\n"},
      {"entry 7 global", [](HugeTest& f) { f.set_byte(kPage, page_va(1, 7), 0x27); },
       "do_promote:457 ERROR.\n", "do_promote:1c9 ERROR.\n"},
      {"entry 0 without w, entry 1 with w and x",
       [](HugeTest& f) {
         f.set_byte(kPage, page_va(1, 0), 0x03);
         f.set_byte(kPage, page_va(1, 1), 0x0f);
       },
       "do_promote:457 ERROR.\n", "do_promote:1c9 ERROR.\n"},
      // The entry's checks run in order: validity, frame, flags; the first
      // failing entry decides.
      {"entry 4 another frame and accessed",
       [](HugeTest& f) {
         f.remap(page_va(1, 4), 0x9000);
         f.set_byte(kPage, page_va(1, 4), 0x47);
       },
       "do_promote:446 ERROR.\n", "do_promote:1be ERROR.\n"},
      {"entry 2 accessed, entry 3 invalid",
       [](HugeTest& f) {
         f.set_byte(kPage, page_va(1, 2), 0x47);
         ASSERT_EQ(f.t_.handle_swap_out(kPage, page_va(1, 3)), 0);
       },
       "do_promote:457 ERROR.\n", "do_promote:1c9 ERROR.\n"},
      {"entry 2 another frame, entry 3 invalid",
       [](HugeTest& f) {
         f.remap(page_va(1, 2), 0x9000);
         ASSERT_EQ(f.t_.handle_swap_out(kPage, page_va(1, 3)), 0);
       },
       "do_promote:446 ERROR.\n", "do_promote:1be ERROR.\n"},
      {"entry 3 invalid, entry 4 another frame",
       [](HugeTest& f) {
         ASSERT_EQ(f.t_.handle_swap_out(kPage, page_va(1, 3)), 0);
         f.remap(page_va(1, 4), 0x9000);
       },
       "do_promote:442 ERROR.515\n", "do_promote:1ba ERROR.203\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t_.clear();
    split_block(1, 0x2000, 0x07);
    c.change(*this);
    forget_output();
    const auto before = snapshot(t_);
    EXPECT_EQ(t_.handle_promote(kHuge, 0x200000, true), -1);
    EXPECT_EQ(trace_.take(), c.dec_text);
    EXPECT_FALSE(trace_.hex_mode());
    trace_ << hex;
    EXPECT_EQ(t_.do_promote(1, kHuge, false), -1);
    EXPECT_EQ(trace_.take(), c.hex_text);
    EXPECT_TRUE(trace_.hex_mode());
    EXPECT_EQ(snapshot(t_), before);
    EXPECT_EQ(diag_.take(), "");
  }
}

// The flag merge: only w may differ, and the huge page keeps w only if every
// page had it.
TEST_F(HugeTest, PromoteMergesFlagBytes) {
  struct Case {
    const char* what;
    uint8_t base;
    std::vector<std::pair<int, uint8_t>> bytes;  // entry within the block, byte
    uint8_t merged;
  };
  const Case cases[] = {
      {"all alike", 0x07, {}, 0x07},
      {"last without w", 0x07, {{511, 0x03}}, 0x03},
      {"first without w", 0x07, {{0, 0x03}}, 0x03},
      {"two in the middle without w", 0x07, {{100, 0x03}, {200, 0x03}}, 0x03},
      {"only the first with w", 0x03, {{0, 0x07}}, 0x03},
      {"u, g, a and d kept", 0xf7, {{300, 0xf3}}, 0xf3},
      {"no w anywhere", 0x1b, {}, 0x1b},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    t_.clear();
    split_block(3, 0x40000, c.base);
    for (const auto& [k, byte] : c.bytes) set_byte(kPage, page_va(3, k), byte);
    forget_output();
    EXPECT_EQ(t_.handle_promote(kHuge, 0x600000, false), 0);
    EXPECT_EQ(lv1(3), leaf(0x40000, c.merged));
    expect_block_zero(3);
    EXPECT_EQ(trace_.take(), "");
  }
  // Every other page without w.
  t_.clear();
  split_block(0, 0x100, 0x07);
  for (int k = 1; k < 512; k += 2) set_byte(kPage, page_va(0, k), 0x03);
  forget_output();
  EXPECT_EQ(t_.do_promote(0, kHuge, true), 0);
  EXPECT_EQ(lv1(0), leaf(0x100, 0x03));
}

TEST_F(HugeTest, PromoteDoesNotWrapPastTheLastFrame) {
  // Frames 2^44-512 .. 2^44-1: promotes.
  split_block(1, kFrames - 512, 0x03);
  forget_output();
  EXPECT_EQ(t_.handle_promote(kHuge, 0x200000, false), 0);
  EXPECT_EQ(lv1(1), leaf(kFrames - 512, 0x03));
  EXPECT_EQ(lv1(1), 0x3ffffffff80003u);
  // Frames 2^44-511 .. 2^44-1, then 0: refused at the last entry.
  split_block(2, kFrames - 511, 0x03);
  ASSERT_EQ(lv2(1024 + 511), leaf(0, 0x03));
  forget_output();
  const auto before = snapshot(t_);
  EXPECT_EQ(t_.handle_promote(kHuge, 0x400000, false), -1);
  EXPECT_EQ(trace_.take(), "do_promote:446 ERROR.\n");
  EXPECT_EQ(snapshot(t_), before);
}

TEST_F(HugeTest, PromoteScansTheBlockWhateverLv1Holds) {
  // Block 1 split from frame 0x2000, then a huge page mapped over lv1[1]: the
  // lv2 block is still there and is promoted.
  split_block(1, 0x2000, 0x07);
  map_huge(0x200000, 0x9000000, 0x0b);
  ASSERT_EQ(lv1(1), leaf(0x9000, 0x0b));
  forget_output();
  EXPECT_EQ(t_.handle_promote(kHuge, 0x200000, true), 0);
  EXPECT_EQ(lv1(1), leaf(0x2000, 0x07));
  expect_block_zero(1);
  // The size passed to do_promote is not used.
  split_block(2, 0x3000, 0x03);
  forget_output();
  EXPECT_EQ(t_.do_promote(2, kPage, false), 0);
  EXPECT_EQ(lv1(2), leaf(0x3000, 0x03));
  EXPECT_EQ(trace_.take(), "");
  EXPECT_EQ(diag_.take(), "");
}

TEST_F(HugeTest, SplitAllTakesOnlyValidHugeLeaves) {
  map_huge(0x000000, 0x800000, 0x0b);  // block 0: valid huge leaf
  map4k(0x201000, 0x5000, 0x07);       // block 1: table pointer
  map_huge(0x400000, 0xc00000, 0x07);  // block 2: swapped-out huge leaf
  ASSERT_EQ(t_.handle_swap_out(kHuge, 0x400000), 0);
  // block 3: zero
  forget_output();
  auto want = snapshot(t_);
  EXPECT_EQ(t_.handle_split_all(kPage), 0);
  EXPECT_EQ(trace_.take(), "");  // the table pointer is skipped without 516
  EXPECT_EQ(lv1(0), table_ptr(0));
  expect_block(0, 0x800, 0x0b);
  want[1] = table_ptr(0);
  for (int k = 0; k < 512; ++k) want[5 + static_cast<size_t>(k)] = leaf(0x800 + static_cast<uint64_t>(k), 0x0b);
  EXPECT_EQ(snapshot(t_), want);
  // A second pass finds no huge leaf.
  EXPECT_EQ(t_.handle_split_all(kPage), 0);
  EXPECT_EQ(snapshot(t_), want);
  EXPECT_EQ(trace_.take(), "");
}

TEST_F(HugeTest, PromoteAllTakesTablePointersAndSwallowsFailures) {
  split_block(0, 0x1000, 0x07);  // promotes
  split_block(1, 0x2000, 0x07);  // entry 1 invalid: 442
  ASSERT_EQ(t_.handle_swap_out(kPage, page_va(1, 1)), 0);
  split_block(2, 0x3000, 0x07);  // a complete block under a huge leaf: skipped
  map_huge(0x400000, 0x9000000, 0x07);
  split_block(3, 0x4000, 0x07);  // entry 8 accessed: 457
  set_byte(kPage, page_va(3, 8), 0x47);
  forget_output();
  auto want = snapshot(t_);
  EXPECT_EQ(t_.handle_promote_all(kHuge, true), 0);
  EXPECT_EQ(trace_.take(), "do_promote:442 ERROR.513\ndo_promote:457 ERROR.\n");
  want[1] = leaf(0x1000, 0x07);
  for (int k = 0; k < 512; ++k) want[5 + static_cast<size_t>(k)] = 0;
  EXPECT_EQ(snapshot(t_), want);
  EXPECT_EQ(diag_.take(), "");
  // The promoted block 0 is now a huge leaf and is not visited again.
  EXPECT_EQ(t_.handle_promote_all(kHuge, false), 0);
  EXPECT_EQ(trace_.take(), "do_promote:442 ERROR.513\ndo_promote:457 ERROR.\n");
  EXPECT_EQ(snapshot(t_), want);
}

// Bits 39-63 of va take no part: this is block 1.
TEST_F(HugeTest, HighVaBitsSelectTheSameBlock) {
  map_huge(0x000000, 0x800000, 0x07);
  split_block(1, 0x2000, 0x07);
  forget_output();
  EXPECT_EQ(t_.handle_promote(kHuge, 0xffffff8000200000ull, false), 0);
  EXPECT_EQ(lv1(1), leaf(0x2000, 0x07));
  EXPECT_EQ(diag_.take(), "");
}

}  // namespace
