// The text a table caches for the result file and the trace holds exactly
// what plain formatting of the same entries writes, and every operation
// writes and changes what its plain rule does: over random operations, each
// maintenance operation writes the trace, returns the status and makes the
// changes of its plain rule (map, unmap, reclaim, split, promotion) on a
// second table, every walk writes the trace of the library's plain walk (each page walked
// from lv0, its lines formatted as they are written) on a second table in
// the same state, with the same status, pa, stream base and changes, and
// the cached summary lines equal the summaries of a scan written plainly.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "format/result_block.h"
#include "page_table/page_table.h"
#include "test_support.h"

using namespace ptsim;

namespace {

struct Rng {
  uint64_t s;
  uint64_t next() {
    s ^= s << 13, s ^= s >> 7, s ^= s << 17;
    return s;
  }
  uint64_t below(uint64_t n) { return next() % n; }
};

std::string plain_summaries(const PageTable& t) {
  OutStream s;
  s.set_show_base(true);
  write_summary_line(s, summarize_level(&t.lv0_at(0), LV0_ENTRIES));
  write_summary_line(s, summarize_level(&t.lv1_at(0), LV1_ENTRIES));
  write_summary_line(s, summarize_level(&t.lv2_at(0), LV2_ENTRIES));
  return s.take();
}

class CachedTextTest : public ::testing::Test {
 protected:
  // By default the smallest buffer, so that walks also find the trace short
  // of room, where every burst must make room for itself.
  explicit CachedTextTest(size_t buffer = 0) : trace_{OutStream::kMemory, buffer} {}
  // Random operations and walks on the 32 pages from first_page on.
  void run_walks(uint64_t first_page);

  PageTable t_;
  PageTable plain_;  // the same operations; its walks are the plain ones
  OutStream trace_;
  OutStream diag_{OutStream::kDiscard};
  StreamRedirect redirect_{trace_, diag_};
};

TEST_F(CachedTextTest, WalksAndSummariesMatchPlainFormatting) { run_walks(0x1f0); }

// The same with room in the trace, where a walk writes its pages' lines
// with no check for room, and in the lowest pages too, whose addresses
// have fewer digits (page 0 a single one).
class CachedWalkTest : public CachedTextTest, public ::testing::WithParamInterface<uint64_t> {
 protected:
  CachedWalkTest() : CachedTextTest(OutStream::kDefaultBuffer) {}
};

TEST_P(CachedWalkTest, WalksWithRoomMatchPlainFormatting) { run_walks(GetParam()); }

INSTANTIATE_TEST_SUITE_P(FirstPages, CachedWalkTest, ::testing::Values(0x0, 0xf0, 0x1f0));

void CachedTextTest::run_walks(uint64_t first_page) {
  for (uint64_t seed : {1u, 2u, 3u}) {
    t_.clear();
    plain_.clear();
    Rng rng{seed * 0x9e3779b97f4a7c15ull};
    // Few pages, so that walks meet the same entries again (from 0x1f0,
    // in two blocks, so that they cross a block boundary); frames from 0
    // to the 44-bit limit.
    const auto any_va = [&] {
      const uint64_t page = first_page + rng.below(0x20);
      const uint64_t high = rng.below(8) == 0 ? uint64_t{1} << 40 : 0;  // ignored by the walk
      return high | page << 12 | rng.below(PAGE_SIZE);
    };
    const auto any_pa = [&] {
      switch (rng.below(3)) {
        case 0: return uint64_t{0};
        case 1: return rng.below(0x40) << 12;
        default: return (PPN_LIMIT - 1 - rng.below(4)) << 12;
      }
    };
    // An operation on both tables, its arguments drawn once: on t_ as the
    // library carries it out, on plain_ by its plain rule (the same
    // operation where it has no fast twin); both write the same trace,
    // leave the trace in the same base and return the same status.
    const auto on_both_by = [&](auto operation, auto plain_rule) {
      trace_.take();
      const bool start_hex = trace_.hex_mode();
      const int32_t want_ret = plain_rule(plain_);
      const std::string want = trace_.take();
      const bool want_hex = trace_.hex_mode();
      trace_ << (start_hex ? hex : dec);
      const int32_t ret = operation(t_);
      EXPECT_EQ(trace_.take(), want);
      EXPECT_EQ(ret, want_ret);
      EXPECT_EQ(trace_.hex_mode(), want_hex);
    };
    const auto on_both = [&](auto operation) { on_both_by(operation, operation); };
    for (int step = 0; step < 3000; ++step) {
      const uint64_t va = any_va() & MODEL_MASK;
      const PTEAttribute attr(static_cast<uint8_t>(rng.next() | PTE_V));
      const uint64_t choice = rng.below(10);
      switch (choice) {
        case 0:
        case 1:
        case 2: {  // maps: 4 KiB pages twice as often as huge ones
          const uint64_t size = choice == 2 ? HUGE_PAGE_SIZE : PAGE_SIZE;
          const uint64_t pa = any_pa();
          on_both_by(
              [&](PageTable& t) {
                return t.handle_map(size, va, pa, PTEAttribute(PTE_V), attr);
              },
              [&](PageTable& t) {
                return t.handle_map_plain(size, va, pa, PTEAttribute(PTE_V), attr);
              });
          break;
        }
        case 3:
          if (rng.below(2) == 0) {
            on_both([&](PageTable& t) { return t.handle_update_attribute(PAGE_SIZE, va, attr); });
          } else {
            const uint64_t size = rng.below(4) == 0 ? HUGE_PAGE_SIZE : PAGE_SIZE;
            on_both_by([&](PageTable& t) { return t.handle_unmap(size, va); },
                       [&](PageTable& t) { return t.handle_unmap_plain(size, va); });
          }
          break;
        case 4: {
          const uint64_t size = rng.below(4) == 0 ? HUGE_PAGE_SIZE : PAGE_SIZE;
          on_both([&](PageTable& t) { return t.handle_swap_out(size, va); });
          break;
        }
        case 5: {
          const uint64_t size = rng.below(4) == 0 ? HUGE_PAGE_SIZE : PAGE_SIZE;
          on_both([&](PageTable& t) { return t.handle_swap_in(size, va); });
          break;
        }
        case 6:
          if (rng.below(4) == 0) {
            on_both_by([](PageTable& t) { return t.handle_swap_out_all(); },
                       [](PageTable& t) { return t.handle_swap_out_all_plain(); });
          } else if (rng.below(2) == 0) {
            on_both_by([&](PageTable& t) { return t.handle_split(PAGE_SIZE, va); },
                       [&](PageTable& t) { return t.do_split_hugepage_plain(VA_I1(va)); });
          } else {
            on_both_by([&](PageTable& t) { return t.handle_promote(HUGE_PAGE_SIZE, va, false); },
                       [&](PageTable& t) { return t.do_promote_plain(VA_I1(va)); });
          }
          break;
        default: {
          if (rng.below(50) == 0) trace_.set_show_base(!trace_.show_base());
          const uint64_t at = any_va();
          const uint64_t size = rng.below(3) == 0 ? rng.below(4 * PAGE_SIZE) : rng.below(64);
          const MemAccessReq req{rng.below(2) == 1, rng.below(4) == 0, rng.below(4) == 0,
                                 rng.below(3) == 0};
          const bool multi = rng.below(4) != 0;
          // Both walks start in the trace's base as it stands.
          trace_.take();
          const bool start_hex = trace_.hex_mode();
          uint64_t want_pa = 0;
          const int32_t want_ret = multi ? plain_.walk_page_table_plain(req, at, size, want_pa)
                                         : plain_.walk_page_plain(req, at, want_pa);
          const std::string want = trace_.take();
          const bool want_hex = trace_.hex_mode();
          trace_ << (start_hex ? hex : dec);
          uint64_t pa = 0;
          const int32_t ret = multi ? t_.walk_page_table(req, at, size, pa)
                                    : t_.walk_page(req, at, pa);
          ASSERT_EQ(trace_.take(), want) << "seed " << seed << " step " << step;
          ASSERT_EQ(ret, want_ret) << "seed " << seed << " step " << step;
          ASSERT_EQ(pa, want_pa) << "seed " << seed << " step " << step;
          ASSERT_EQ(trace_.hex_mode(), want_hex) << "seed " << seed << " step " << step;
          break;
        }
      }
      ASSERT_EQ(snapshot(t_), snapshot(plain_)) << "seed " << seed << " step " << step;
      ASSERT_EQ(t_.summary_lines().text(), plain_summaries(t_))
          << "seed " << seed << " step " << step;
    }
  }
}

// A map's and an unmap's lines show the entries they wrote or found,
// however the block's entries and the show-base setting change between them.
TEST_F(CachedTextTest, MapAndUnmapLinesMatchPlainFormatting) {
  Rng rng{0x2545f4914f6cdd1dull};
  for (int step = 0; step < 4000; ++step) {
    if (rng.below(40) == 0) trace_.set_show_base(!trace_.show_base());
    const bool huge = rng.below(5) == 0;
    const uint64_t size = huge ? HUGE_PAGE_SIZE : PAGE_SIZE;
    const uint64_t va = (rng.below(4) << 21 | rng.below(3) << 12) + rng.below(PAGE_SIZE);
    const uint64_t i1 = VA_I1(va), i2 = VA_I2(va);
    const bool unmap = rng.below(3) == 0;
    const uint64_t pa = rng.below(2) == 0 ? rng.below(0x40) << 12 : (PPN_LIMIT - 1) << 12;
    // The table attribute is mostly the usual one, sometimes a leaf's.
    const PTEAttribute table_attr(rng.below(8) == 0 ? uint8_t{PTE_V | PTE_R} : uint8_t{PTE_V});
    const PTEAttribute attr(static_cast<uint8_t>(rng.next() | PTE_V));
    trace_.take();
    const int32_t ret = unmap ? t_.handle_unmap(size, va)
                              : t_.handle_map(size, va, pa, table_attr, attr);
    const std::vector<uint64_t> e = snapshot(t_);
    OutStream want;
    want.set_show_base(trace_.show_base());
    want << hex << "lv0 " << e[0] << lf;
    if (!(unmap && huge && ret != 0)) want << "lv1 " << e[1 + i1] << lf;
    if (!huge && ret == 0) want << "lv2 " << e[1 + LV1_ENTRIES + i2] << lf;
    ASSERT_EQ(trace_.take(), want.take()) << "step " << step;
    ASSERT_EQ(t_.summary_lines().text(), plain_summaries(t_)) << "step " << step;
  }
}

// An access that marks a page changes its table's lv2 checksum in one
// digit, which may be a new first digit: the summary text made before the
// access must still equal plain formatting after it, whether the checksum
// keeps its length or grows (from zero, too), for the accessed and the
// dirty bit, at every shift of the checksum rule.
TEST_F(CachedTextTest, MarkedEntriesKeepTheSummaryTextInStep) {
  constexpr uint64_t kNone = ~uint64_t{0};
  constexpr uint64_t kHighPa = (PPN_LIMIT - 1) << 12;
  struct Case {
    uint64_t page;  // lv2 index: its checksum shift is page % 10
    uint64_t pa;
    uint8_t attr;
    bool write;
    uint64_t other;  // the index of a second leaf, mapped to other_pa
    uint64_t other_pa;
  };
  const Case cases[] = {
      {0, 0, PTE_V | PTE_R, false, kNone, 0},                      // 0x3 -> 0x43
      {9, 0, PTE_V | PTE_R, false, kNone, 0},                      // 0x600 -> 0x8600
      {9, 0, PTE_V | PTE_R | PTE_W, true, kNone, 0},               // 0xe00 -> 0x10e00
      {5, 0x3f000, PTE_V | PTE_R, false, kNone, 0},                // a digit inside it
      {4, 0, PTE_V | PTE_R | PTE_W, true, 0x100, kHighPa},         // the length kept
      {7, 0x1000, PTE_V | PTE_R | PTE_W | PTE_A, true, kNone, 0},  // accessed, now dirty
      {3, 0, PTE_V | PTE_R | PTE_A, false, kNone, 0},              // marked already
      {9, 0, PTE_V | PTE_R | PTE_W, true, 19, 0},                  // 0 -> 0x10000
  };
  for (const Case& c : cases) {
    t_.clear();
    if (c.other != kNone) {
      t_.handle_map(PAGE_SIZE, c.other << 12, c.other_pa, PTEAttribute(PTE_V),
                    PTEAttribute(c.attr));
    }
    t_.handle_map(PAGE_SIZE, c.page << 12, c.pa, PTEAttribute(PTE_V), PTEAttribute(c.attr));
    ASSERT_EQ(t_.summary_lines().text(), plain_summaries(t_)) << "page " << c.page;
    uint64_t pa = 0;
    ASSERT_EQ(t_.walk_page_table(MemAccessReq{!c.write, c.write, false, false}, c.page << 12, 1,
                                 pa),
              0);
    ASSERT_EQ(t_.summary_lines().text(), plain_summaries(t_)) << "page " << c.page;
  }
}

}  // namespace
