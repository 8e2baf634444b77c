// The level summaries are kept up to date incrementally; they must always
// equal a full scan of the arrays, whatever sequence of operations ran.
#include <gtest/gtest.h>

#include <random>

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
// unaccessed leaves, as a scan would.
TEST_F(SummaryTest, ReclaimEvictsExactlyTheUnaccessedPages) {
  std::mt19937_64 rng(7);
  PageTable t;
  for (int step = 0; step < 3000; ++step) random_operation(t, rng);
  bool expected_valid[LV2_ENTRIES];
  for (int i = 0; i < LV2_ENTRIES; ++i) {
    const PageTableEntry& e = t.lv2_at(i);
    const bool under_table = t.lv1_at(i / BLOCK_ENTRIES).is_table();
    expected_valid[i] = e.is_valid() && !(under_table && !e.attr().has(PTE_A));
  }
  t.handle_swap_out_all();
  for (int i = 0; i < LV2_ENTRIES; ++i) EXPECT_EQ(t.lv2_at(i).is_valid(), expected_valid[i]) << i;
}
