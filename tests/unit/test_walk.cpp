// Memory accesses: the permission check, the accessed/dirty rule, the pages an
// access walks and which walk yields the physical address.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "page_table/page_table.h"
#include "test_support.h"

using namespace ptsim;

namespace {

constexpr uint64_t kSentinel = 0xdead0000beefull;  // a pa no walk here can produce

MemAccessReq req_of(bool r, bool w, bool x, bool u) { return MemAccessReq{r, w, x, u}; }

// A private table with the trace and diagnostic streams captured in memory.
class WalkTest : public ::testing::Test {
 protected:

  // Stores a 4 KiB leaf with any flag byte (a and d included); the map's own
  // trace is dropped.
  void map4k(uint64_t va, uint64_t pa, uint8_t attr) {
    ASSERT_EQ(t_.handle_map(PAGE_SIZE, va, pa, PTEAttribute(PTE_V), PTEAttribute(attr)), 0);
    out_.take();
  }
  void map_huge(uint64_t va, uint64_t pa, uint8_t attr) {
    ASSERT_EQ(t_.handle_map(HUGE_PAGE_SIZE, va, pa, PTEAttribute(PTE_V), PTEAttribute(attr)), 0);
    out_.take();
  }
  uint8_t lv2_attr(uint64_t va) const { return t_.lv2_at(static_cast<int>(VA_I2(va))).attr_bits(); }

  // The values of the trace's "cur_va" lines, in order.
  static std::vector<std::string> cur_va_lines(const std::string& trace) {
    std::vector<std::string> v;
    size_t pos = 0;
    while ((pos = trace.find("cur_va ", pos)) != std::string::npos) {
      const size_t eol = trace.find('\n', pos);
      v.push_back(trace.substr(pos + 7, eol - pos - 7));
      pos = eol;
    }
    return v;
  }

  PageTable t_;
  OutStream out_;
  OutStream err_;

 private:
  StreamRedirect redirect_{out_, err_};
};

// ---- One 4 KiB page: result, flag byte afterwards, pa ------------------------

struct PageCase {
  const char* name;
  MemAccessReq req;
  uint8_t attr;        // flag byte of the lv2 entry before the access
  int32_t ret;         // walk_page's result
  uint8_t attr_after;  // flag byte afterwards
};

class WalkPage : public WalkTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(WalkPage, ResultBitsAndPa) {
  const PageCase& c = GetParam();
  map4k(0x3000, 0x42000, c.attr);
  uint64_t pa = kSentinel;
  EXPECT_EQ(t_.walk_page(c.req, 0x3abc, pa), c.ret);
  EXPECT_EQ(lv2_attr(0x3000), c.attr_after);
  // The frame is kept in pa whatever the outcome once lv0 and lv1 are passed,
  // even for an lv2 entry whose v is clear.
  EXPECT_EQ(pa, 0x42abcu);
  EXPECT_EQ(t_.lv2_at(3).ppn(), 0x42u) << "the walk must not touch the frame";
}

// Accessed/dirty rule: a write sets d only, every other access a only, and
// only on success.  Error bits: the OR over every requested kind whose
// permission is missing.
INSTANTIATE_TEST_SUITE_P(
    Walk, WalkPage,
    ::testing::Values(
        PageCase{"read", req_of(1, 0, 0, 0), 0x1f, 0, 0x5f},
        PageCase{"write", req_of(0, 1, 0, 0), 0x1f, 0, 0x9f},
        PageCase{"read_write", req_of(1, 1, 0, 0), 0x1f, 0, 0x9f},
        PageCase{"exec", req_of(0, 0, 1, 0), 0x1f, 0, 0x5f},
        PageCase{"user_only", req_of(0, 0, 0, 1), 0x1f, 0, 0x5f},
        PageCase{"all_four", req_of(1, 1, 1, 1), 0x1f, 0, 0x9f},
        PageCase{"write_keeps_a", req_of(0, 1, 0, 0), 0x47, 0, 0xc7},
        PageCase{"read_keeps_d", req_of(1, 0, 0, 0), 0x83, 0, 0xc3},
        // An entry with r, w, x clear is tested for v only.
        PageCase{"none_on_bare_valid", req_of(0, 0, 0, 0), 0x01, 0, 0x41},
        PageCase{"read_on_bare_valid", req_of(1, 0, 0, 0), 0x01, -2, 0x01},
        PageCase{"all_on_bare_valid", req_of(1, 1, 1, 1), 0x01, -30, 0x01},
        PageCase{"write_no_w", req_of(0, 1, 0, 0), 0x03, -4, 0x03},
        PageCase{"user_read_no_u", req_of(1, 0, 0, 1), 0x03, -16, 0x03},
        PageCase{"user_exec_no_x_no_u", req_of(0, 0, 1, 1), 0x03, -24, 0x03},
        PageCase{"read_write_on_xu", req_of(1, 1, 0, 0), 0x19, -6, 0x19},
        PageCase{"read_exec_on_wu", req_of(1, 0, 1, 0), 0x15, -10, 0x15},
        PageCase{"exec_write_no_x_dirty_kept", req_of(0, 1, 1, 0), 0x87, -8, 0x87},
        // v clear (a swapped-out page keeps its flags): -1, even for no kind.
        PageCase{"read_swapped_out", req_of(1, 0, 0, 0), 0x1e, -1, 0x1e},
        PageCase{"none_swapped_out", req_of(0, 0, 0, 0), 0x1e, -1, 0x1e}),
    [](const ::testing::TestParamInfo<PageCase>& i) { return std::string(i.param.name); });

TEST_F(WalkTest, PageTraceShowsSignedResultInHex) {
  map4k(0x1000, 0x5000, 0x03);
  uint64_t pa = 0;
  EXPECT_EQ(t_.walk_page(req_of(0, 1, 0, 0), 0x1234, pa), -4);
  EXPECT_EQ(out_.take(), "lv0 1\nlv1 1\ncheck lv2 pte 1403 err fffffffc\n");
  EXPECT_EQ(t_.walk_page(req_of(1, 0, 0, 0), 0x1234, pa), 0);
  EXPECT_EQ(out_.take(), "lv0 1\nlv1 1\ncheck lv2 pte 1403 err 0\n");
  EXPECT_EQ(pa, 0x5234u);
  EXPECT_EQ(t_.lv2_at(1).raw, 0x1443u);
  EXPECT_EQ(err_.take(), "");
}

TEST_F(WalkTest, MissingUpperLevelsLeavePaAlone) {
  uint64_t pa = kSentinel;
  EXPECT_EQ(t_.walk_page(req_of(0, 0, 0, 0), 0x5000, pa), -1);
  EXPECT_EQ(out_.take(), "ERROR: invalid lv0 at va: 5000\n");
  map4k(0x200000, 0x7000, 0x1f);  // lv0 valid, only lv1[1] set
  EXPECT_EQ(t_.walk_page(req_of(0, 0, 0, 0), 0x5000, pa), -1);
  EXPECT_EQ(out_.take(), "lv0 1\nERROR: invalid lv1 at va: 5000\n");
  EXPECT_EQ(pa, kSentinel);
  // Outside the model no index is looked up at all.
  EXPECT_EQ(t_.walk_page(req_of(0, 0, 0, 0), 0x800000, pa), -1);
  EXPECT_EQ(out_.take(), "");
  EXPECT_EQ(err_.take(), "ERROR: va outside the modelled 8 MiB: 0x800000\n");
  EXPECT_EQ(pa, kSentinel);
}

// ---- Huge pages ---------------------------------------------------------------

TEST_F(WalkTest, HugePageOrsFrameWithOffsetAndMarksLv1) {
  map_huge(0, 0x201000, 0x17);  // r w u; frame 0x201 overlaps va bit 12
  uint64_t pa = kSentinel;
  EXPECT_EQ(t_.walk_page(req_of(0, 0, 1, 0), 0x123456, pa), -8);
  EXPECT_EQ(out_.take(), "lv0 1\nhuge page check lv1 pte 80417 err fffffff8\n");
  EXPECT_EQ(pa, 0x323456u) << "stored even when the check fails";
  EXPECT_EQ(t_.lv1_at(0).attr_bits(), 0x17);

  pa = kSentinel;
  EXPECT_EQ(t_.walk_page(req_of(1, 1, 0, 1), 0x123456, pa), 0);
  EXPECT_EQ(out_.take(), "lv0 1\nhuge page check lv1 pte 80417 err 0\n");
  EXPECT_EQ(pa, 0x323456u);
  EXPECT_EQ(t_.lv1_at(0).attr_bits(), 0x97) << "a write sets d only";

  EXPECT_EQ(t_.walk_page(req_of(1, 0, 0, 0), 0x1fffff, pa), 0);
  EXPECT_EQ(pa, 0x3fffffu);
  EXPECT_EQ(t_.lv1_at(0).attr_bits(), 0xd7);
  // The lv2 block under a huge leaf is never consulted or marked.
  for (int i = 0; i < BLOCK_ENTRIES; ++i) ASSERT_EQ(t_.lv2_at(i).raw, 0u);
}

// ---- The range of pages an access walks ---------------------------------------

// A 4 KiB page of a walk's table: mapped at va to frame with flag byte byte,
// then swapped out if swapped.
struct Page {
  uint64_t va;
  uint64_t frame;
  uint8_t byte;
  bool swapped = false;
};

// Pages 0 to 7, r only, at frames 0x10 to 0x17.
const std::vector<Page> kEightReadable = {{0x0000, 0x10, 0x03}, {0x1000, 0x11, 0x03},
                                          {0x2000, 0x12, 0x03}, {0x3000, 0x13, 0x03},
                                          {0x4000, 0x14, 0x03}, {0x5000, 0x15, 0x03},
                                          {0x6000, 0x16, 0x03}, {0x7000, 0x17, 0x03}};
constexpr MemAccessReq kRead{true, false, false, false};
constexpr MemAccessReq kWrite{false, true, false, false};

struct RangeCase {
  const char* name;
  uint64_t va;
  uint64_t size;
  std::vector<std::string> cur_va = {};  // one line per walked page, where trace is not given
  MemAccessReq req = kRead;
  std::vector<Page> pages = kEightReadable;  // pages not listed are never mapped
  int32_t ret = 0;
  std::string trace = {};  // the whole trace, where given
  // Flag bytes afterwards by page; where not given, the walked pages gained a.
  std::vector<std::pair<uint64_t, uint8_t>> after = {};
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

class WalkRange : public WalkTest, public ::testing::WithParamInterface<RangeCase> {};

// Pages from the one holding va through the one holding va + size: end is
// (va + size + 4096) rounded down to a page, so an access ending right before a
// boundary still walks the page after it.  Every page after the first is
// checked for v and the permission on its own, in the first page's lv1 block
// or the next one, and the walk stops at the first that fails: the pages
// before it keep the a (read) or d (write) they gained, it and the pages after
// it are left as they were.  pa is always the first page's.
TEST_P(WalkRange, WalksEveryPageThroughVaPlusSize) {
  const RangeCase& c = GetParam();
  for (const Page& p : c.pages) {
    map4k(p.va, p.frame << 12, p.byte);
    if (p.swapped) {
      ASSERT_EQ(t_.handle_swap_out(PAGE_SIZE, p.va), 0);
    }
  }
  out_.take();
  uint64_t pa = kSentinel;
  EXPECT_EQ(t_.walk_page_table(c.req, c.va, c.size, pa), c.ret);
  const std::string trace = out_.take();
  if (c.trace.empty()) {
    EXPECT_EQ(cur_va_lines(trace), c.cur_va);
  } else {
    EXPECT_EQ(trace, c.trace);
  }
  for (const Page& p : c.pages) {
    if (p.va == (c.va & ~0xfffull)) {
      EXPECT_EQ(pa, p.frame << 12 | (c.va & 0xfff)) << "pa of va itself";
    }
  }
  if (!c.after.empty()) {
    for (const auto& [va, byte] : c.after) {
      EXPECT_EQ(lv2_attr(va), byte) << "page " << std::hex << va;
    }
  } else {
    // Exactly the walked pages gained a.
    const uint64_t first = c.va >> 12;
    const uint64_t last = first + c.cur_va.size() - 1;
    for (const Page& p : c.pages) {
      const bool walked = p.va >> 12 >= first && p.va >> 12 <= last;
      EXPECT_EQ(lv2_attr(p.va), walked ? (p.byte | PTE_A) : p.byte) << "page " << std::hex << p.va;
    }
  }
  EXPECT_EQ(err_.take(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Walk, WalkRange,
    ::testing::Values(
        RangeCase{"size0", 0x1000, 0, {"1000"}},
        RangeCase{"size0_last_byte", 0x1fff, 0, {"1000"}},
        RangeCase{"small_inside", 0x1234, 4, {"1000"}},
        RangeCase{"one_short_of_boundary", 0x1000, 0xfff, {"1000"}},
        RangeCase{"ends_before_boundary", 0x1ffe, 1, {"1000"}},
        RangeCase{"reaches_boundary", 0x1fff, 1, {"1000", "2000"}},
        RangeCase{"aligned_4096", 0x1000, 0x1000, {"1000", "2000"}},
        RangeCase{"three_pages", 0x1800, 0x2000, {"1000", "2000", "3000"}},
        RangeCase{"five_pages", 0x2000, 0x4000, {"2000", "3000", "4000", "5000", "6000"}},
        // The second or third page of three swapped out (v clear, r and w
        // kept), never mapped, or valid without the permission the access
        // needs; pages 0x1000-0x3000 (frames 5-7) in one block, or
        // 0x1ff000-0x201000, whose second and third pages lie in block 1
        // (its lv1 entry a table pointer over lv2 index 512: 0x80001).
        // Read needs r (0x09 lacks it: -2), write w (0x03: -4).
        RangeCase{.name = "read_2nd_swapped_same_block", .va = 0x1800, .size = 0x2000, .req = kRead,
                  .pages = {{0x1000, 5, 0x07}, {0x2000, 6, 0x07, true}, {0x3000, 7, 0x07}},
                  .ret = -1,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1000\n"
                           "cur_va 2000\nlv0 1\nlv1 1\ncheck lv2 pte 1806 err ffffffff\n",
                  .after = {{0x1000, 0x47}, {0x2000, 0x06}, {0x3000, 0x07}}},
        RangeCase{.name = "read_2nd_unmapped_same_block", .va = 0x1800, .size = 0x2000, .req = kRead,
                  .pages = {{0x1000, 5, 0x07}, {0x3000, 7, 0x07}},
                  .ret = -1,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1000\n"
                           "cur_va 2000\nlv0 1\nlv1 1\ncheck lv2 pte 0 err ffffffff\n",
                  .after = {{0x1000, 0x47}, {0x2000, 0x00}, {0x3000, 0x07}}},
        RangeCase{.name = "read_2nd_no_perm_same_block", .va = 0x1800, .size = 0x2000, .req = kRead,
                  .pages = {{0x1000, 5, 0x07}, {0x2000, 6, 0x09}, {0x3000, 7, 0x07}},
                  .ret = -2,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1000\n"
                           "cur_va 2000\nlv0 1\nlv1 1\ncheck lv2 pte 1809 err fffffffe\n",
                  .after = {{0x1000, 0x47}, {0x2000, 0x09}, {0x3000, 0x07}}},
        RangeCase{.name = "read_3rd_swapped_same_block", .va = 0x1800, .size = 0x2000, .req = kRead,
                  .pages = {{0x1000, 5, 0x07}, {0x2000, 6, 0x07}, {0x3000, 7, 0x07, true}},
                  .ret = -1,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1000\n"
                           "cur_va 2000\nlv0 1\nlv1 1\ncheck lv2 pte 1807 err 0\n"
                           "cur_va 3000\nlv0 1\nlv1 1\ncheck lv2 pte 1c06 err ffffffff\n",
                  .after = {{0x1000, 0x47}, {0x2000, 0x47}, {0x3000, 0x06}}},
        RangeCase{.name = "read_3rd_unmapped_same_block", .va = 0x1800, .size = 0x2000, .req = kRead,
                  .pages = {{0x1000, 5, 0x07}, {0x2000, 6, 0x07}},
                  .ret = -1,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1000\n"
                           "cur_va 2000\nlv0 1\nlv1 1\ncheck lv2 pte 1807 err 0\n"
                           "cur_va 3000\nlv0 1\nlv1 1\ncheck lv2 pte 0 err ffffffff\n",
                  .after = {{0x1000, 0x47}, {0x2000, 0x47}, {0x3000, 0x00}}},
        RangeCase{.name = "read_3rd_no_perm_same_block", .va = 0x1800, .size = 0x2000, .req = kRead,
                  .pages = {{0x1000, 5, 0x07}, {0x2000, 6, 0x07}, {0x3000, 7, 0x09}},
                  .ret = -2,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1000\n"
                           "cur_va 2000\nlv0 1\nlv1 1\ncheck lv2 pte 1807 err 0\n"
                           "cur_va 3000\nlv0 1\nlv1 1\ncheck lv2 pte 1c09 err fffffffe\n",
                  .after = {{0x1000, 0x47}, {0x2000, 0x47}, {0x3000, 0x09}}},
        RangeCase{.name = "read_2nd_swapped_next_block", .va = 0x1ff800, .size = 0x2000, .req = kRead,
                  .pages = {{0x1ff000, 5, 0x07}, {0x200000, 6, 0x07, true}, {0x201000, 7, 0x07}},
                  .ret = -1,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1ff000\n"
                           "cur_va 200000\nlv0 1\nlv1 80001\ncheck lv2 pte 1806 err ffffffff\n",
                  .after = {{0x1ff000, 0x47}, {0x200000, 0x06}, {0x201000, 0x07}}},
        RangeCase{.name = "read_2nd_unmapped_next_block", .va = 0x1ff800, .size = 0x2000, .req = kRead,
                  .pages = {{0x1ff000, 5, 0x07}, {0x201000, 7, 0x07}},
                  .ret = -1,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1ff000\n"
                           "cur_va 200000\nlv0 1\nlv1 80001\ncheck lv2 pte 0 err ffffffff\n",
                  .after = {{0x1ff000, 0x47}, {0x200000, 0x00}, {0x201000, 0x07}}},
        RangeCase{.name = "read_2nd_no_perm_next_block", .va = 0x1ff800, .size = 0x2000, .req = kRead,
                  .pages = {{0x1ff000, 5, 0x07}, {0x200000, 6, 0x09}, {0x201000, 7, 0x07}},
                  .ret = -2,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1ff000\n"
                           "cur_va 200000\nlv0 1\nlv1 80001\ncheck lv2 pte 1809 err fffffffe\n",
                  .after = {{0x1ff000, 0x47}, {0x200000, 0x09}, {0x201000, 0x07}}},
        RangeCase{.name = "read_3rd_swapped_next_block", .va = 0x1ff800, .size = 0x2000, .req = kRead,
                  .pages = {{0x1ff000, 5, 0x07}, {0x200000, 6, 0x07}, {0x201000, 7, 0x07, true}},
                  .ret = -1,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1ff000\n"
                           "cur_va 200000\nlv0 1\nlv1 80001\ncheck lv2 pte 1807 err 0\n"
                           "cur_va 201000\nlv0 1\nlv1 80001\ncheck lv2 pte 1c06 err ffffffff\n",
                  .after = {{0x1ff000, 0x47}, {0x200000, 0x47}, {0x201000, 0x06}}},
        RangeCase{.name = "read_3rd_unmapped_next_block", .va = 0x1ff800, .size = 0x2000, .req = kRead,
                  .pages = {{0x1ff000, 5, 0x07}, {0x200000, 6, 0x07}},
                  .ret = -1,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1ff000\n"
                           "cur_va 200000\nlv0 1\nlv1 80001\ncheck lv2 pte 1807 err 0\n"
                           "cur_va 201000\nlv0 1\nlv1 80001\ncheck lv2 pte 0 err ffffffff\n",
                  .after = {{0x1ff000, 0x47}, {0x200000, 0x47}, {0x201000, 0x00}}},
        RangeCase{.name = "read_3rd_no_perm_next_block", .va = 0x1ff800, .size = 0x2000, .req = kRead,
                  .pages = {{0x1ff000, 5, 0x07}, {0x200000, 6, 0x07}, {0x201000, 7, 0x09}},
                  .ret = -2,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1ff000\n"
                           "cur_va 200000\nlv0 1\nlv1 80001\ncheck lv2 pte 1807 err 0\n"
                           "cur_va 201000\nlv0 1\nlv1 80001\ncheck lv2 pte 1c09 err fffffffe\n",
                  .after = {{0x1ff000, 0x47}, {0x200000, 0x47}, {0x201000, 0x09}}},
        RangeCase{.name = "write_2nd_swapped_same_block", .va = 0x1800, .size = 0x2000, .req = kWrite,
                  .pages = {{0x1000, 5, 0x07}, {0x2000, 6, 0x07, true}, {0x3000, 7, 0x07}},
                  .ret = -1,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1000\n"
                           "cur_va 2000\nlv0 1\nlv1 1\ncheck lv2 pte 1806 err ffffffff\n",
                  .after = {{0x1000, 0x87}, {0x2000, 0x06}, {0x3000, 0x07}}},
        RangeCase{.name = "write_2nd_unmapped_same_block", .va = 0x1800, .size = 0x2000, .req = kWrite,
                  .pages = {{0x1000, 5, 0x07}, {0x3000, 7, 0x07}},
                  .ret = -1,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1000\n"
                           "cur_va 2000\nlv0 1\nlv1 1\ncheck lv2 pte 0 err ffffffff\n",
                  .after = {{0x1000, 0x87}, {0x2000, 0x00}, {0x3000, 0x07}}},
        RangeCase{.name = "write_2nd_no_perm_same_block", .va = 0x1800, .size = 0x2000, .req = kWrite,
                  .pages = {{0x1000, 5, 0x07}, {0x2000, 6, 0x03}, {0x3000, 7, 0x07}},
                  .ret = -4,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1000\n"
                           "cur_va 2000\nlv0 1\nlv1 1\ncheck lv2 pte 1803 err fffffffc\n",
                  .after = {{0x1000, 0x87}, {0x2000, 0x03}, {0x3000, 0x07}}},
        RangeCase{.name = "write_3rd_swapped_same_block", .va = 0x1800, .size = 0x2000, .req = kWrite,
                  .pages = {{0x1000, 5, 0x07}, {0x2000, 6, 0x07}, {0x3000, 7, 0x07, true}},
                  .ret = -1,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1000\n"
                           "cur_va 2000\nlv0 1\nlv1 1\ncheck lv2 pte 1807 err 0\n"
                           "cur_va 3000\nlv0 1\nlv1 1\ncheck lv2 pte 1c06 err ffffffff\n",
                  .after = {{0x1000, 0x87}, {0x2000, 0x87}, {0x3000, 0x06}}},
        RangeCase{.name = "write_3rd_unmapped_same_block", .va = 0x1800, .size = 0x2000, .req = kWrite,
                  .pages = {{0x1000, 5, 0x07}, {0x2000, 6, 0x07}},
                  .ret = -1,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1000\n"
                           "cur_va 2000\nlv0 1\nlv1 1\ncheck lv2 pte 1807 err 0\n"
                           "cur_va 3000\nlv0 1\nlv1 1\ncheck lv2 pte 0 err ffffffff\n",
                  .after = {{0x1000, 0x87}, {0x2000, 0x87}, {0x3000, 0x00}}},
        RangeCase{.name = "write_3rd_no_perm_same_block", .va = 0x1800, .size = 0x2000, .req = kWrite,
                  .pages = {{0x1000, 5, 0x07}, {0x2000, 6, 0x07}, {0x3000, 7, 0x03}},
                  .ret = -4,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1000\n"
                           "cur_va 2000\nlv0 1\nlv1 1\ncheck lv2 pte 1807 err 0\n"
                           "cur_va 3000\nlv0 1\nlv1 1\ncheck lv2 pte 1c03 err fffffffc\n",
                  .after = {{0x1000, 0x87}, {0x2000, 0x87}, {0x3000, 0x03}}},
        RangeCase{.name = "write_2nd_swapped_next_block", .va = 0x1ff800, .size = 0x2000, .req = kWrite,
                  .pages = {{0x1ff000, 5, 0x07}, {0x200000, 6, 0x07, true}, {0x201000, 7, 0x07}},
                  .ret = -1,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1ff000\n"
                           "cur_va 200000\nlv0 1\nlv1 80001\ncheck lv2 pte 1806 err ffffffff\n",
                  .after = {{0x1ff000, 0x87}, {0x200000, 0x06}, {0x201000, 0x07}}},
        RangeCase{.name = "write_2nd_unmapped_next_block", .va = 0x1ff800, .size = 0x2000, .req = kWrite,
                  .pages = {{0x1ff000, 5, 0x07}, {0x201000, 7, 0x07}},
                  .ret = -1,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1ff000\n"
                           "cur_va 200000\nlv0 1\nlv1 80001\ncheck lv2 pte 0 err ffffffff\n",
                  .after = {{0x1ff000, 0x87}, {0x200000, 0x00}, {0x201000, 0x07}}},
        RangeCase{.name = "write_2nd_no_perm_next_block", .va = 0x1ff800, .size = 0x2000, .req = kWrite,
                  .pages = {{0x1ff000, 5, 0x07}, {0x200000, 6, 0x03}, {0x201000, 7, 0x07}},
                  .ret = -4,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1ff000\n"
                           "cur_va 200000\nlv0 1\nlv1 80001\ncheck lv2 pte 1803 err fffffffc\n",
                  .after = {{0x1ff000, 0x87}, {0x200000, 0x03}, {0x201000, 0x07}}},
        RangeCase{.name = "write_3rd_swapped_next_block", .va = 0x1ff800, .size = 0x2000, .req = kWrite,
                  .pages = {{0x1ff000, 5, 0x07}, {0x200000, 6, 0x07}, {0x201000, 7, 0x07, true}},
                  .ret = -1,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1ff000\n"
                           "cur_va 200000\nlv0 1\nlv1 80001\ncheck lv2 pte 1807 err 0\n"
                           "cur_va 201000\nlv0 1\nlv1 80001\ncheck lv2 pte 1c06 err ffffffff\n",
                  .after = {{0x1ff000, 0x87}, {0x200000, 0x87}, {0x201000, 0x06}}},
        RangeCase{.name = "write_3rd_unmapped_next_block", .va = 0x1ff800, .size = 0x2000, .req = kWrite,
                  .pages = {{0x1ff000, 5, 0x07}, {0x200000, 6, 0x07}},
                  .ret = -1,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1ff000\n"
                           "cur_va 200000\nlv0 1\nlv1 80001\ncheck lv2 pte 1807 err 0\n"
                           "cur_va 201000\nlv0 1\nlv1 80001\ncheck lv2 pte 0 err ffffffff\n",
                  .after = {{0x1ff000, 0x87}, {0x200000, 0x87}, {0x201000, 0x00}}},
        RangeCase{.name = "write_3rd_no_perm_next_block", .va = 0x1ff800, .size = 0x2000, .req = kWrite,
                  .pages = {{0x1ff000, 5, 0x07}, {0x200000, 6, 0x07}, {0x201000, 7, 0x03}},
                  .ret = -4,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1ff000\n"
                           "cur_va 200000\nlv0 1\nlv1 80001\ncheck lv2 pte 1807 err 0\n"
                           "cur_va 201000\nlv0 1\nlv1 80001\ncheck lv2 pte 1c03 err fffffffc\n",
                  .after = {{0x1ff000, 0x87}, {0x200000, 0x87}, {0x201000, 0x03}}}
,
        // The next block has no lv1 entry at all.
        RangeCase{.name = "read_next_block_without_lv1", .va = 0x1ff800, .size = 0x1000,
                  .req = kRead, .pages = {{0x1ff000, 5, 0x07}}, .ret = -1,
                  .trace = "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1ff000\n"
                           "cur_va 200000\nlv0 1\nERROR: invalid lv1 at va: 200000\n",
                  .after = {{0x1ff000, 0x47}}}),
    [](const ::testing::TestParamInfo<RangeCase>& i) { return std::string(i.param.name); });

TEST_F(WalkTest, RangeTraceOrderAndOnlyFirstWalkWritesPa) {
  map4k(0x1000, 0x5000, 0x07);
  map4k(0x2000, 0x9000, 0x07);
  uint64_t pa = kSentinel;
  EXPECT_EQ(t_.walk_page_table(req_of(0, 1, 0, 0), 0x1234, 0x1000, pa), 0);
  // The first page's cur_va line follows its walk; later ones precede theirs.
  EXPECT_EQ(out_.take(),
            "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1000\n"
            "cur_va 2000\nlv0 1\nlv1 1\ncheck lv2 pte 2407 err 0\n");
  EXPECT_EQ(pa, 0x5234u);
  EXPECT_EQ(lv2_attr(0x1000), 0x87);
  EXPECT_EQ(lv2_attr(0x2000), 0x87);
}

TEST_F(WalkTest, FailingSecondPageKeepsFirstPagesBit) {
  map4k(0x1000, 0x5000, 0x07);
  map4k(0x2000, 0x9000, 0x03);  // no w
  uint64_t pa = kSentinel;
  EXPECT_EQ(t_.walk_page_table(req_of(0, 1, 0, 0), 0x1000, 0x1000, pa), -4);
  EXPECT_EQ(out_.take(),
            "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1000\n"
            "cur_va 2000\nlv0 1\nlv1 1\ncheck lv2 pte 2403 err fffffffc\n");
  EXPECT_EQ(pa, 0x5000u) << "the second page's pa goes to scratch";
  EXPECT_EQ(lv2_attr(0x1000), 0x87);
  EXPECT_EQ(lv2_attr(0x2000), 0x03);

  // An unmapped second page: -1, the first page still marked.
  pa = kSentinel;
  EXPECT_EQ(t_.walk_page_table(req_of(1, 0, 0, 0), 0x2800, 0x1000, pa), -1);
  EXPECT_EQ(cur_va_lines(out_.take()), (std::vector<std::string>{"2000", "3000"}));
  EXPECT_EQ(pa, 0x9800u);
  EXPECT_EQ(lv2_attr(0x2000), 0x43);
}

TEST_F(WalkTest, FailingFirstPageEndsTheWalk) {
  map4k(0x1000, 0x5000, 0x03);
  map4k(0x2000, 0x9000, 0x07);
  uint64_t pa = kSentinel;
  EXPECT_EQ(t_.walk_page_table(req_of(0, 1, 0, 0), 0x1ff0, 0x100, pa), -4);
  EXPECT_EQ(out_.take(), "lv0 1\nlv1 1\ncheck lv2 pte 1403 err fffffffc\ncur_va 1000\n");
  EXPECT_EQ(pa, 0x5ff0u);
  EXPECT_EQ(lv2_attr(0x2000), 0x07) << "the second page must not be walked";

  pa = kSentinel;
  EXPECT_EQ(t_.walk_page_table(req_of(0, 1, 0, 0), 0x0, 0x2000, pa), -1);
  EXPECT_EQ(out_.take(), "lv0 1\nlv1 1\ncheck lv2 pte 0 err ffffffff\ncur_va 0\n");
  EXPECT_EQ(pa, 0u) << "an empty entry still yields frame 0";
  EXPECT_EQ(lv2_attr(0x1000), 0x03);
  EXPECT_EQ(lv2_attr(0x2000), 0x07);
}

// The same two pages walked again and again while their entries change:
// each walk shows the entries as they are now, whatever earlier walks showed
// (flag bits set by the walk itself, a new frame with fewer digits, a frame-0
// leaf whose digits are its flags alone, the base shown or not, and va bits
// above the model, which only the cur_va lines show).
TEST_F(WalkTest, RepeatedWalksShowEntriesAsTheyAreNow) {
  map4k(0x1000, 0x5000, 0x07);
  map4k(0x2000, 0x9000, 0x07);
  const auto walk = [&](uint64_t va) {
    uint64_t pa = kSentinel;
    EXPECT_EQ(t_.walk_page_table(req_of(1, 0, 0, 0), va, 0x1000, pa), 0);
    return out_.take();
  };
  const auto trace = [](const char* first_pte, const char* second_pte) {
    return std::string("lv0 1\nlv1 1\ncheck lv2 pte ") + first_pte + " err 0\ncur_va 1000\n" +
           "cur_va 2000\nlv0 1\nlv1 1\ncheck lv2 pte " + second_pte + " err 0\n";
  };
  EXPECT_EQ(walk(0x1000), trace("1407", "2407"));
  EXPECT_EQ(walk(0x1000), trace("1447", "2447")) << "the accessed bits the first walk set";

  const auto remap_second = [&](uint64_t pa, uint8_t attr) {
    ASSERT_EQ(t_.handle_unmap(PAGE_SIZE, 0x2000), 0);
    map4k(0x2000, pa, attr);
  };
  remap_second(0x3000, 0x03);
  EXPECT_EQ(walk(0x1000), trace("1447", "c03"));
  remap_second(0, 0x07);  // frame 0: the entry is its flag byte
  EXPECT_EQ(walk(0x1000), trace("1447", "7"));
  EXPECT_EQ(walk(0x1000), trace("1447", "47"));

  out_.set_show_base(true);
  EXPECT_EQ(walk(0x1000),
            "lv0 0x1\nlv1 0x1\ncheck lv2 pte 0x1447 err 0\ncur_va 0x1000\n"
            "cur_va 0x2000\nlv0 0x1\nlv1 0x1\ncheck lv2 pte 0x47 err 0\n");
  out_.set_show_base(false);
  EXPECT_EQ(walk(0x1000), trace("1447", "47"));

  EXPECT_EQ(walk((1ull << 39) | 0x1000),
            "lv0 1\nlv1 1\ncheck lv2 pte 1447 err 0\ncur_va 8000001000\n"
            "cur_va 8000002000\nlv0 1\nlv1 1\ncheck lv2 pte 47 err 0\n");
  EXPECT_EQ(walk(0x1000), trace("1447", "47"));
  EXPECT_EQ(err_.take(), "");
}

// Pages after the first in the same lv1 block, a change of block mid-access
// and a failing page right after the change: each page shows its own block's
// lv1 entry, and the walk stops at the failing page.
TEST_F(WalkTest, RangeAcrossLv1BlocksUsesEachBlocksEntries) {
  map4k(0x1fe000, 0x4000, 0x07);
  map4k(0x1ff000, 0x5000, 0x07);
  map4k(0x200000, 0x9000, 0x07);  // block 1: its lv2 block at frame 0x200
  map4k(0x201000, 0xa000, 0x03);  // no w
  uint64_t pa = kSentinel;
  EXPECT_EQ(t_.walk_page_table(req_of(0, 1, 0, 0), 0x1fe000, 0x3000, pa), -4);
  EXPECT_EQ(out_.take(),
            "lv0 1\nlv1 1\ncheck lv2 pte 1007 err 0\ncur_va 1fe000\n"
            "cur_va 1ff000\nlv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\n"
            "cur_va 200000\nlv0 1\nlv1 80001\ncheck lv2 pte 2407 err 0\n"
            "cur_va 201000\nlv0 1\nlv1 80001\ncheck lv2 pte 2803 err fffffffc\n");
  EXPECT_EQ(pa, 0x4000u);
  EXPECT_EQ(lv2_attr(0x1fe000), 0x87);
  EXPECT_EQ(lv2_attr(0x1ff000), 0x87);
  EXPECT_EQ(lv2_attr(0x200000), 0x87);
  EXPECT_EQ(lv2_attr(0x201000), 0x03);
}

// From a 4 KiB page into a huge page: each page of the huge one is walked
// through lv1 again, and shows the accessed bit the page before it set.
TEST_F(WalkTest, RangeFromTableIntoHugePage) {
  map4k(0x1ff000, 0x5000, 0x07);
  map_huge(0x200000, 0x400000, 0x07);
  uint64_t pa = kSentinel;
  EXPECT_EQ(t_.walk_page_table(req_of(1, 0, 0, 0), 0x1ff800, 0x1800, pa), 0);
  EXPECT_EQ(out_.take(),
            "lv0 1\nlv1 1\ncheck lv2 pte 1407 err 0\ncur_va 1ff000\n"
            "cur_va 200000\nlv0 1\nhuge page check lv1 pte 100007 err 0\n"
            "cur_va 201000\nlv0 1\nhuge page check lv1 pte 100047 err 0\n");
  EXPECT_EQ(pa, 0x5800u);
  EXPECT_EQ(lv2_attr(0x1ff000), 0x47);
}

// Within a huge page every page is walked through lv1, even where the lv2
// block under it still holds valid leaves (left by a 4 KiB table the huge
// page replaced): those are neither shown nor marked.
TEST_F(WalkTest, RangeInAHugePageIgnoresLeavesLeftUnderIt) {
  map4k(0x200000, 0x5000, 0x07);
  map4k(0x201000, 0x6000, 0x07);
  map_huge(0x200000, 0x400000, 0x07);  // over lv1 0x80001: frame 0x400, byte 0x07
  uint64_t pa = kSentinel;
  EXPECT_EQ(t_.walk_page_table(req_of(1, 0, 0, 0), 0x200800, 0x1000, pa), 0);
  EXPECT_EQ(out_.take(),
            "lv0 1\nhuge page check lv1 pte 100007 err 0\ncur_va 200000\n"
            "cur_va 201000\nlv0 1\nhuge page check lv1 pte 100047 err 0\n");
  EXPECT_EQ(pa, 0x400800u);
  EXPECT_EQ(t_.lv1_at(1).raw, 0x100047u);
  EXPECT_EQ(t_.lv2_at(512).raw, 0x1407u);
  EXPECT_EQ(t_.lv2_at(513).raw, 0x1807u);
}

// ---- Accesses that would leave the model ---------------------------------------

struct ModelCase {
  const char* name;
  uint64_t va;
  uint64_t size;
  bool refused;
};

class WalkModel : public WalkTest, public ::testing::WithParamInterface<ModelCase> {};

TEST_P(WalkModel, RefusedBeforeAnyWalk) {
  const ModelCase& c = GetParam();
  for (uint64_t va = 0x7fd000; va < 0x800000; va += PAGE_SIZE) map4k(va, 0x8000, 0x1f);
  uint64_t pa = kSentinel;
  const int32_t ret = t_.walk_page_table(req_of(0, 0, 0, 0), c.va, c.size, pa);
  const std::string trace = out_.take();
  const std::string diag = err_.take();
  if (c.refused) {
    EXPECT_EQ(ret, -1);
    EXPECT_EQ(trace, "");
    char want[128];
    std::snprintf(want, sizeof want, "ERROR: access outside the modelled 8 MiB: va 0x%llx size 0x%llx\n",
                  static_cast<unsigned long long>(c.va), static_cast<unsigned long long>(c.size));
    EXPECT_EQ(diag, want);
    EXPECT_EQ(pa, kSentinel);
    for (int i = 0x7fd; i < LV2_ENTRIES; ++i) EXPECT_EQ(t_.lv2_at(i).attr_bits(), 0x1f);
  } else {
    EXPECT_EQ(diag, "");
    EXPECT_NE(trace, "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Walk, WalkModel,
    ::testing::Values(ModelCase{"last_byte_size0", 0x7fffff, 0, false},
                      ModelCase{"last_page_to_last_byte", 0x7ff000, 0xfff, false},
                      ModelCase{"whole_model", 0, 0x7fffff, false},
                      ModelCase{"high_bits_ignored", (1ull << 39) | 0x7fd000, 0x2fff, false},
                      ModelCase{"last_page_size_4096", 0x7ff000, 0x1000, true},
                      ModelCase{"last_byte_size1", 0x7fffff, 1, true},
                      ModelCase{"va_past_model", 0x800000, 0, true},
                      ModelCase{"va_bit_38", 1ull << 38, 0, true},
                      ModelCase{"size_wraps_around", 0x7fd000, ~0ull, true},
                      ModelCase{"size_wraps_to_start", 0x7fd000, ~0ull - 0x7fd000 + 1, true}),
    [](const ::testing::TestParamInfo<ModelCase>& i) { return std::string(i.param.name); });

}  // namespace
