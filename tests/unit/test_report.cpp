// The result file's reports: the per-level count and checksum over the whole
// array, a table's three summary lines, the maintenance block and the access
// line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "request/request.h"
#include "page_table/page_table.h"
#include "test_support.h"

using namespace ptsim;

namespace {

LevelSummary summarize(const std::vector<uint64_t>& raws) {
  std::vector<PageTableEntry> v(raws.size());
  for (size_t i = 0; i < raws.size(); ++i) v[i].raw = raws[i];
  return summarize_level(v.data(), static_cast<int>(v.size()));
}

}  // namespace

// Each leaf contributes its value shifted left by (index mod 10).
TEST(ReportLevel, CountAndChecksum) {
  struct Case {
    const char* what;
    std::vector<uint64_t> raws;
    uint64_t count, checksum;
  };
  const Case cases[] = {
      {"empty array", {}, 0, 0},
      {"all zero", std::vector<uint64_t>(2048, 0), 0, 0},
      {"leaf at 0 is not shifted", {0xc07}, 1, 0xc07},
      {"leaf at 1 shifts by 1", {0, 0xc07}, 1, 0x180e},
      {"leaf at 9 shifts by 9", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x3}, 1, 0x600},
      {"equal leaves at 0 and 10 cancel",
       {0xc07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xc07}, 2, 0},
      {"index 11 shifts by 1 like index 1",
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xc07}, 1, 0x180e},
      {"two different leaves xor",
       {0xc07, 0, 0, 0, 0, 0x1007}, 2, 0xc07 ^ (0x1007ull << 5)},
      {"bits shifted past 63 are lost", {0, 0, 0, 0, 0, 0, 0, 0, 0, ~0ull}, 1,
       0xfffffffffffffe00ull},
      {"table pointers, invalid and swapped-out entries are skipped",
       {0x1, 0x80001, 0x11, 0xc06, 0x400, 0xe, 0xc1}, 0, 0},
      {"a frame-0 leaf still counts", {0, 0, 0, 0x7}, 1, 0x38},
      {"mixed: only the leaves count",
       {0x1, 0xc07, 0xc06, 0x3, 0x401}, 2, (0xc07ull << 1) ^ (0x3ull << 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LevelSummary s = summarize(c.raws);
    EXPECT_EQ(s.count, c.count);
    EXPECT_EQ(s.checksum, c.checksum);
  }
}

// The last entries of a full lv2 array count too: 2047 mod 10 is 7.
TEST(ReportLevel, ScansTheWholeArray) {
  std::vector<uint64_t> raws(2048, 0);
  raws[2047] = 0x40f;
  raws[2040] = 0x40f;  // 2040 mod 10 is 0
  const LevelSummary s = summarize(raws);
  EXPECT_EQ(s.count, 2u);
  EXPECT_EQ(s.checksum, 0x20780u ^ 0x40fu);
}

namespace {

// Captures the trace and diagnostics; resets the process tables around each test.
class ReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (PageTable& t : proc_vms) t.clear();
    result_.set_show_base(true);
  }
  void TearDown() override {
    for (PageTable& t : proc_vms) t.clear();
  }

  static void map(PageTable& t, uint64_t size, uint64_t va, uint64_t pa, uint8_t attr) {
    ASSERT_EQ(t.handle_map(size, va, pa, PTEAttribute(PTE_V), PTEAttribute(attr)), 0);
  }

  OutStream trace_;
  OutStream diag_;
  OutStream result_;
  StreamRedirect redirect_{trace_, diag_};
};

}  // namespace

// Leaves left in an lv2 block after a huge page replaced its table pointer are
// still counted: the report does not follow the table structure.
TEST_F(ReportTest, TableReportCountsOrphanLeaves) {
  PageTable t;
  map(t, PAGE_SIZE, 0x1000, 0x3000, 0x07);
  map(t, PAGE_SIZE, 0x7ff000, 0x1000, 0x0f);
  t.report(result_);
  EXPECT_EQ(result_.take(), "0 0\n0 0\n2 0x21f8e\n");  // 0x180e ^ (0x40f << 7)
  map(t, HUGE_PAGE_SIZE, 0, 0x400000, 0x0b);
  ASSERT_EQ(t.handle_unmap(HUGE_PAGE_SIZE, 0x600000), 0);  // drops block 3's pointer
  t.report(result_);
  EXPECT_EQ(result_.take(), "0 0\n1 0x10000b\n2 0x21f8e\n");
}

// The result stream is decimal between writes, whatever a report wrote.
TEST_F(ReportTest, TableReportLeavesStreamDecimal) {
  PageTable t;
  map(t, HUGE_PAGE_SIZE, 0x200000, 0x400000, 0x0b);
  t.report(result_);
  EXPECT_FALSE(result_.hex_mode());
  result_ << uint64_t{255} << lf;
  EXPECT_EQ(result_.take(), "0 0\n1 0x200016\n0 0\n255\n");
}

TEST_F(ReportTest, PtsSuccessReportsAllThreeTables) {
  map(proc_vms[0], PAGE_SIZE, 0, 0x3000, 0x07);
  map(proc_vms[1], PAGE_SIZE, 0x1000, 0x3000, 0x07);
  map(proc_vms[2], HUGE_PAGE_SIZE, 0x600000, 0x800000, 0x1f);
  report_pts(result_, 0);
  EXPECT_EQ(result_.take(),
            "9\n"
            "0 0\n0 0\n1 0xc07\n"
            "0 0\n0 0\n1 0x180e\n"
            "0 0\n1 0x10000f8\n0 0\n");
}

TEST_F(ReportTest, PtsFreshTables) {
  report_pts(result_, 0);
  EXPECT_EQ(result_.take(), "9\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n");
}

// A failure is always the two lines 1 and -1, whatever negative sum it had.
TEST_F(ReportTest, PtsFailureIsOneAndMinusOne) {
  map(proc_vms[0], PAGE_SIZE, 0, 0x3000, 0x07);
  for (int32_t ret : {-1, -2, -3}) {
    SCOPED_TRACE(ret);
    report_pts(result_, ret);
    EXPECT_EQ(result_.take(), "1\n-1\n");
  }
}

TEST_F(ReportTest, MaccLine) {
  struct Case {
    int32_t ret;
    uint64_t pa;
    const char* line;
  };
  const Case cases[] = {
      {0, 0, "0 0\n"},
      {0, 0x5234, "0 0x5234\n"},
      {0, 0x323456, "0 0x323456\n"},
      {0, 0xfffffffffffff000ull, "0 0xfffffffffffff000\n"},
      {-1, 0x5234, "-1\n"},
      {-4, 0x5234, "-4\n"},
      {-24, 0, "-24\n"},
      {-30, 0x1000, "-30\n"},
  };
  for (const Case& c : cases) {
    report_macc(result_, c.ret, c.pa);
    EXPECT_EQ(result_.take(), c.line);
    EXPECT_FALSE(result_.hex_mode());
  }
}

namespace {

// The three summary lines recounted from scratch over the whole arrays.
std::string recount(const PageTable& t) {
  std::string text;
  const LevelSummary sums[] = {summarize_level(&t.lv0_at(0), LV0_ENTRIES),
                               summarize_level(&t.lv1_at(0), LV1_ENTRIES),
                               summarize_level(&t.lv2_at(0), LV2_ENTRIES)};
  for (const LevelSummary& s : sums) {
    char line[64];
    if (s.checksum == 0) {
      std::snprintf(line, sizeof line, "%llu 0\n", static_cast<unsigned long long>(s.count));
    } else {
      std::snprintf(line, sizeof line, "%llu 0x%llx\n", static_cast<unsigned long long>(s.count),
                    static_cast<unsigned long long>(s.checksum));
    }
    text += line;
  }
  return text;
}

}  // namespace

// Whatever sequence of operations changed the table, its report equals a
// recount over every entry of the three arrays.  The operations hit
// overlapping slots, huge pages over tables, orphaned blocks and
// swapped-out pages, with accesses setting accessed and dirty bits.
TEST_F(ReportTest, ReportMatchesRecountAfterEveryOperation) {
  PageTable t;
  uint64_t x = 0x2545f4914f6cdd1dull;
  auto next = [&x](uint64_t n) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x % n;
  };
  for (int step = 0; step < 3000; ++step) {
    // A few pages in each block, so that operations meet each other.
    const uint64_t va = (next(4) << 21) | (next(6) << 12);
    const uint64_t size = next(3) == 0 ? HUGE_PAGE_SIZE : PAGE_SIZE;
    const uint8_t attr = static_cast<uint8_t>(next(256));
    switch (next(9)) {
      case 0:
      case 1:
        t.handle_map(size, va, next(1ull << 40) << 12, PTEAttribute(PTE_V), PTEAttribute(attr | PTE_V));
        break;
      case 2: t.handle_unmap(size, va); break;
      case 3: t.handle_update_attribute(size, va, PTEAttribute(attr)); break;
      case 4: t.handle_swap_out(size, va); break;
      case 5: t.handle_swap_in(size, va); break;
      case 6: t.handle_swap_out_all(); break;
      case 7: t.handle_split(PAGE_SIZE, va); break;
      case 8: {
        uint64_t pa = 0;
        t.walk_page_table(MemAccessReq{next(2) == 1, next(2) == 1, false, false}, va, next(0x3000),
                          pa);
        break;
      }
    }
    t.report(result_);
    ASSERT_EQ(result_.take(), recount(t)) << "after step " << step;
    trace_.take();
    diag_.take();
  }
}

// Counts of one to four digits, to the most an lv2 array holds: each is
// written as the recount writes it, in the block and in the table's lines.
TEST_F(ReportTest, CountsOfEveryWidthUpToAFullArray) {
  PageTable& t = proc_vms[1];
  for (uint64_t i = 0; i < LV2_ENTRIES; ++i) {
    map(t, PAGE_SIZE, i << 12, (i + 1) << 12, 0x07);
    t.report(result_);
    ASSERT_EQ(result_.take(), recount(t)) << "after " << i + 1 << " pages";
  }
  trace_.take();
  report_pts(result_, 0);
  EXPECT_EQ(result_.take(), "9\n0 0\n0 0\n0 0\n" + recount(t) + "0 0\n0 0\n0 0\n");
  EXPECT_EQ(recount(t).substr(0, 13), "0 0\n0 0\n2048 ");  // the recount itself counts them all
}
