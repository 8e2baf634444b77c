// The level summaries are kept up to date incrementally; they must always
// equal a full scan of the arrays, whatever sequence of operations ran.
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <vector>

#include "page_table/page_table.h"
#include "test_support.h"

using namespace ptsim;

namespace {

class SummaryTest : public ::testing::Test {
 protected:

  static void expect_summaries_match(const PageTable& t) {
    EXPECT_EQ(t.summary(LV0), summarize_level(&t.lv0_at(0), LV0_ENTRIES));
    EXPECT_EQ(t.summary(LV1), summarize_level(&t.lv1_at(0), LV1_ENTRIES));
    EXPECT_EQ(t.summary(LV2), summarize_level(&t.lv2_at(0), LV2_ENTRIES));
  }

  OutStream discard_{OutStream::kDiscard};
  StreamRedirect redirect_{discard_, discard_};
};

// Runs one random operation on t: va and pa drawn so that pages collide
// often, sizes mostly valid.
void random_operation(PageTable& t, std::mt19937_64& rng) {
  const uint64_t sizes[] = {PAGE_SIZE, HUGE_PAGE_SIZE, PAGE_SIZE, 0x2000};
  const uint64_t size = sizes[rng() % 4];
  const uint64_t va = (rng() % 64) * PAGE_SIZE + (rng() % 4) * HUGE_PAGE_SIZE;
  const uint64_t pa = (rng() % 8) * PAGE_SIZE;  // frame 0 is common on purpose
  const PTEAttribute attr(static_cast<uint8_t>(PTE_V | (rng() % 16) << 1));
  const MemAccessReq req{(rng() & 1) != 0, (rng() & 2) != 0, (rng() & 4) != 0, false};
  uint64_t out_pa = 0;
  switch (rng() % 11) {
    case 0: t.handle_map(size, va, pa, PTEAttribute(PTE_V), attr); break;
    case 1: t.handle_swap_in(size, va); break;
    case 2: t.handle_update_attribute(size, va, attr); break;
    case 3: t.handle_unmap(size, va); break;
    case 4: t.handle_swap_out(size, va); break;
    case 5: t.handle_swap_out_all(); break;
    case 6: t.handle_split(PAGE_SIZE, va); break;
    case 7: t.handle_split_all(PAGE_SIZE); break;
    case 8: t.handle_promote(HUGE_PAGE_SIZE, va, false); break;
    case 9: t.handle_promote_all(HUGE_PAGE_SIZE, true); break;
    default: t.walk_page_table(req, va, rng() % 0x3000, out_pa); break;
  }
}

}  // namespace

TEST_F(SummaryTest, FreshTableIsEmpty) {
  PageTable t;
  EXPECT_EQ(t.summary(LV2), LevelSummary{});
  expect_summaries_match(t);
}

TEST_F(SummaryTest, MatchesFullScanAfterRandomOperations) {
  for (uint64_t seed = 1; seed <= 20; ++seed) {
    std::mt19937_64 rng(seed);
    PageTable t;
    for (int step = 0; step < 2000; ++step) {
      random_operation(t, rng);
      if (step % 50 == 0) expect_summaries_match(t);
    }
    expect_summaries_match(t);
    if (HasFailure()) FAIL() << "seed " << seed;
  }
}

TEST_F(SummaryTest, ClearResetsSummaries) {
  PageTable t;
  t.handle_map(PAGE_SIZE, 0x1000, 0x5000, PTEAttribute(PTE_V), PTEAttribute(PTE_V | PTE_R));
  ASSERT_EQ(t.summary(LV2).count, 1u);
  t.clear();
  EXPECT_EQ(t.summary(LV2), LevelSummary{});
  expect_summaries_match(t);
}

// The reclaim pass evicts by bitmap; it must evict exactly the valid,
// unaccessed entries of table blocks and the valid, unaccessed huge pages,
// however each entry got its state.  Expected values are (frame << 10) | flag
// byte, worked out from the operations: a read sets a, a write sets d only,
// the pass clears v where v is set and a clear.
TEST_F(SummaryTest, ReclaimEvictsExactlyTheUnaccessedPages) {
  constexpr uint64_t kPage = PAGE_SIZE, kHuge = HUGE_PAGE_SIZE;
  const auto leaf = [](uint64_t frame, uint64_t byte) { return frame << 10 | byte; };
  const auto map = [](PageTable& t, uint64_t size, uint64_t va, uint64_t frame, uint8_t byte) {
    ASSERT_EQ(t.handle_map(size, va, frame << 12, PTEAttribute(PTE_V), PTEAttribute(byte)), 0);
  };
  const auto access = [](PageTable& t, uint64_t va, bool write) {
    uint64_t pa = 0;
    ASSERT_EQ(t.walk_page_table(MemAccessReq{!write, write, false, false}, va, 0, pa), 0);
  };
  struct Entry {
    const char* what;
    Level level;
    int index;
    uint64_t before, after;
  };

  // Table t: block 0 a table of 4 KiB pages in every state, block 1 a huge
  // page read (over a 4 KiB leaf left in lv2), block 2 a huge page never
  // accessed, block 3 a huge page written.
  PageTable t;
  map(t, kPage, 0x0000, 0x10, 0x07), access(t, 0x0000, false);
  map(t, kPage, 0x1000, 0x11, 0x07);
  map(t, kPage, 0x2000, 0x12, 0x07), access(t, 0x2000, true);
  map(t, kPage, 0x3000, 0x13, 0x07);
  ASSERT_EQ(t.handle_swap_out(kPage, 0x3000), 0);
  map(t, kPage, 0x5000, 0x15, 0x11);
  map(t, kPage, 0x6000, 0x16, 0x07), access(t, 0x6000, false), access(t, 0x6000, true);
  map(t, kPage, 0x7000, 0x17, 0x07), access(t, 0x7000, false);
  ASSERT_EQ(t.handle_update_attribute(kPage, 0x7000, PTEAttribute(0x07)), 0);
  ASSERT_EQ(t.handle_swap_in(kPage, 0x8000), 0);
  map(t, kPage, 0x3f000, 0x3f, 0x03);
  map(t, kPage, 0x40000, 0x40, 0x03), access(t, 0x40000, false);
  map(t, kPage, 0x1ff000, 0x1ff, 0x0b);
  map(t, kPage, 0x200000, 0x200, 0x07);
  map(t, kHuge, 0x200000, 0x400, 0x07), access(t, 0x200000, false);
  map(t, kHuge, 0x400000, 0x600, 0x0f);
  map(t, kHuge, 0x600000, 0x800, 0x07), access(t, 0x600000, true);
  const Entry t_entries[] = {
      {"read 4 KiB page", LV2, 0, leaf(0x10, 0x47), leaf(0x10, 0x47)},
      {"unaccessed 4 KiB page", LV2, 1, leaf(0x11, 0x07), leaf(0x11, 0x06)},
      {"written 4 KiB page: d, not a", LV2, 2, leaf(0x12, 0x87), leaf(0x12, 0x86)},
      {"swapped-out page", LV2, 3, leaf(0x13, 0x06), leaf(0x13, 0x06)},
      {"never mapped", LV2, 4, 0, 0},
      {"valid, no r w x, unaccessed", LV2, 5, leaf(0x15, 0x11), leaf(0x15, 0x10)},
      {"read, then written", LV2, 6, leaf(0x16, 0xc7), leaf(0x16, 0xc7)},
      {"read, then a cleared by an update", LV2, 7, leaf(0x17, 0x07), leaf(0x17, 0x06)},
      {"swapped-in empty slot", LV2, 8, 1, 0},
      {"last entry of a bitmap word", LV2, 63, leaf(0x3f, 0x03), leaf(0x3f, 0x02)},
      {"first entry of the next word, read", LV2, 64, leaf(0x40, 0x43), leaf(0x40, 0x43)},
      {"last entry of the block", LV2, 511, leaf(0x1ff, 0x0b), leaf(0x1ff, 0x0a)},
      {"4 KiB leaf under a huge page", LV2, 512, leaf(0x200, 0x07), leaf(0x200, 0x07)},
      {"table pointer", LV1, 0, 1, 1},
      {"read huge page", LV1, 1, leaf(0x400, 0x47), leaf(0x400, 0x47)},
      {"unaccessed huge page", LV1, 2, leaf(0x600, 0x0f), leaf(0x600, 0x0e)},
      {"written huge page: d, not a", LV1, 3, leaf(0x800, 0x87), leaf(0x800, 0x86)},
      {"lv0", LV0, 0, 1, 1},
  };

  // Table u: block 0 a 4 KiB page whose lv1 entry was removed (the block is
  // skipped), block 1 a read huge page split over an unaccessed 4 KiB leaf,
  // block 2 an unaccessed huge page split, block 3 split and promoted back.
  PageTable u;
  map(u, kPage, 0x0000, 0x20, 0x07);
  ASSERT_EQ(u.handle_unmap(kHuge, 0x0000), 0);
  map(u, kPage, 0x200000, 0x30, 0x07);
  map(u, kHuge, 0x200000, 0x1000, 0x07), access(u, 0x200000, false);
  ASSERT_EQ(u.handle_split(kPage, 0x200000), 0);
  map(u, kHuge, 0x400000, 0x2000, 0x07);
  ASSERT_EQ(u.handle_split(kPage, 0x400000), 0);
  map(u, kHuge, 0x600000, 0x3000, 0x07);
  ASSERT_EQ(u.handle_split(kPage, 0x600000), 0);
  ASSERT_EQ(u.handle_promote(kHuge, 0x600000, false), 0);
  std::vector<Entry> u_entries = {
      {"leaf under an invalid lv1 entry", LV2, 0, leaf(0x20, 0x07), leaf(0x20, 0x07)},
      {"removed lv1 entry", LV1, 0, 0, 0},
      {"split block's table pointer", LV1, 1, 512 << 10 | 1, 512 << 10 | 1},
      {"split block's table pointer", LV1, 2, 1024 << 10 | 1, 1024 << 10 | 1},
      {"promoted huge page, unaccessed", LV1, 3, leaf(0x3000, 0x07), leaf(0x3000, 0x06)},
  };
  for (int k = 0; k < BLOCK_ENTRIES; ++k) {
    const uint64_t f = static_cast<uint64_t>(k);
    u_entries.push_back({"page of a split read huge page", LV2, 512 + k, leaf(0x1000 + f, 0x47),
                         leaf(0x1000 + f, 0x47)});
    u_entries.push_back({"page of a split unaccessed huge page", LV2, 1024 + k,
                         leaf(0x2000 + f, 0x07), leaf(0x2000 + f, 0x06)});
  }

  const auto raw = [](const PageTable& p, const Entry& e) {
    return e.level == LV0 ? p.lv0_at(e.index).raw
                          : e.level == LV1 ? p.lv1_at(e.index).raw : p.lv2_at(e.index).raw;
  };
  // Entries not listed are zero before and after (lv0 of u is 1).
  const auto check = [&](const PageTable& p, const std::vector<Entry>& entries, bool after,
                         uint64_t lv0) {
    std::vector<uint64_t> want(1 + LV1_ENTRIES + LV2_ENTRIES, 0);
    want[0] = lv0;
    for (const Entry& e : entries) {
      const size_t slot = static_cast<size_t>(
          e.level == LV0 ? 0 : e.level == LV1 ? 1 + e.index : 1 + LV1_ENTRIES + e.index);
      want[slot] = after ? e.after : e.before;
      EXPECT_EQ(raw(p, e), want[slot]) << e.what << ", lv" << e.level << "[" << e.index << "]";
    }
    EXPECT_EQ(snapshot(p), want);
    expect_summaries_match(p);
  };
  const std::vector<Entry> t_list(std::begin(t_entries), std::end(t_entries));
  check(t, t_list, false, 1);
  check(u, u_entries, false, 1);
  if (HasFailure()) return;
  for (int pass = 0; pass < 2; ++pass) {  // the pass clears no a: the second changes nothing
    SCOPED_TRACE(pass);
    EXPECT_EQ(t.handle_swap_out_all(), 0);
    EXPECT_EQ(u.handle_swap_out_all(), 0);
    check(t, t_list, true, 1);
    check(u, u_entries, true, 1);
  }
}
