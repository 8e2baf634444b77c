// The size and range checks of every table operation that takes a size or a
// va: a size the operation does not take is diagnosed with the size in
// hexadecimal (the diagnostic stream is left hexadecimal), a va outside the
// modelled 8 MiB with the va written as text (the stream's base is left
// alone); the size is checked first; either way the result is -1, nothing is
// traced and no entry changes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "page_table/page_table.h"
#include "test_support.h"

using namespace ptsim;

namespace {

constexpr uint64_t kPage = 0x1000;
constexpr uint64_t kHuge = 0x200000;

struct Handler {
  const char* name;
  std::function<int32_t(PageTable&, uint64_t size, uint64_t va)> op;
  const char* size_kind;        // the message's word: "page", "split" or "promotion"
  std::vector<uint64_t> sizes;  // the sizes it takes
  bool takes_va;
};

const Handler kHandlers[] = {
    {"map",
     [](PageTable& t, uint64_t size, uint64_t va) {
       return t.handle_map(size, va, 0x5000, PTEAttribute(PTE_V), PTEAttribute(0x07));
     },
     "page", {kPage, kHuge}, true},
    {"unmap", [](PageTable& t, uint64_t size, uint64_t va) { return t.handle_unmap(size, va); },
     "page", {kPage, kHuge}, true},
    {"update_attribute",
     [](PageTable& t, uint64_t size, uint64_t va) {
       return t.handle_update_attribute(size, va, PTEAttribute(0x03));
     },
     "page", {kPage, kHuge}, true},
    {"swap_in", [](PageTable& t, uint64_t size, uint64_t va) { return t.handle_swap_in(size, va); },
     "page", {kPage, kHuge}, true},
    {"swap_out",
     [](PageTable& t, uint64_t size, uint64_t va) { return t.handle_swap_out(size, va); }, "page",
     {kPage, kHuge}, true},
    {"split", [](PageTable& t, uint64_t size, uint64_t va) { return t.handle_split(size, va); },
     "split", {kPage}, true},
    {"split_all", [](PageTable& t, uint64_t size, uint64_t) { return t.handle_split_all(size); },
     "split", {kPage}, false},
    {"promote",
     [](PageTable& t, uint64_t size, uint64_t va) { return t.handle_promote(size, va, true); },
     "promotion", {kHuge}, true},
    {"promote_all",
     [](PageTable& t, uint64_t size, uint64_t) { return t.handle_promote_all(size, false); },
     "promotion", {kHuge}, false},
};

// Sizes no operation takes; each operation also refuses the page sizes it
// does not take (split 0x200000, promotion 0x1000).
const uint64_t kWrongSizes[] = {0,        1,        0xfff,    0x1001,
                                0x2000,   0x100000, 0x1fffff, 0x200001,
                                0x400000, 0x1000000000001000ull, ~0ull};

// Vas outside the model: just past it, bit 30 (lv0 index 1), bits 30 and 21,
// bit 38, every bit up to 38, bits 23-46.
const uint64_t kOutside[] = {0x800000,     0x801000,     0x40000000,    0x40200000,
                             0x4000000000, 0x7fffffffff, 0x7fffff800000};

class SizeAndRangeTest : public ::testing::Test {
 protected:
  // Block 0: 4 KiB pages at 0x1000 (frame 7) and 0x3000 (frame 9, swapped
  // out); block 1: 512 pages of frames 0x2000 on, as a split leaves them;
  // block 2: a huge page at frame 0x600; block 3: a huge page swapped out.
  // Every operation with a good size changes something at 0x1000, 0x200000
  // or 0x400000, or refuses with a trace line.
  void populate() {
    map(kPage, 0x1000, 0x7000, 0x07);
    map(kPage, 0x3000, 0x9000, 0x07);
    ASSERT_EQ(t_.handle_swap_out(kPage, 0x3000), 0);
    map(kHuge, 0x200000, 0x2000000, 0x07);
    ASSERT_EQ(t_.handle_split(kPage, 0x200000), 0);
    map(kHuge, 0x400000, 0x600000, 0x0b);
    map(kHuge, 0x600000, 0x800000, 0x07);
    ASSERT_EQ(t_.handle_swap_out(kHuge, 0x600000), 0);
    trace_.take();
    diag_.take();
  }
  void map(uint64_t size, uint64_t va, uint64_t pa, uint8_t byte) {
    ASSERT_EQ(t_.handle_map(size, va, pa, PTEAttribute(PTE_V), PTEAttribute(byte)), 0);
  }
  static std::string hex(uint64_t v) {
    char s[24];
    std::snprintf(s, sizeof s, "%llx", static_cast<unsigned long long>(v));
    return s;
  }

  PageTable t_;
  OutStream trace_;
  OutStream diag_;
  StreamRedirect redirect_{trace_, diag_};
};

TEST_F(SizeAndRangeTest, WrongSizesAreDiagnosedInHex) {
  populate();
  const auto before = snapshot(t_);
  for (const Handler& h : kHandlers) {
    std::vector<uint64_t> sizes(std::begin(kWrongSizes), std::end(kWrongSizes));
    for (uint64_t page_size : {kPage, kHuge}) {
      if (std::find(h.sizes.begin(), h.sizes.end(), page_size) == h.sizes.end()) {
        sizes.push_back(page_size);
      }
    }
    const std::string word = h.size_kind;
    for (uint64_t size : sizes) {
      // The last va lies outside the model: the size is reported, not the va.
      for (uint64_t va : {0x1000ull, 0x200000ull, 0x400000ull, 0x800000ull}) {
        SCOPED_TRACE(std::string(h.name) + " size " + hex(size) + " va " + hex(va));
        diag_ << dec;
        EXPECT_EQ(h.op(t_, size, va), -1);
        EXPECT_EQ(diag_.take(), "ERROR: unsupported " + word + " size: " + hex(size) + "\n");
        EXPECT_TRUE(diag_.hex_mode());
        EXPECT_EQ(trace_.take(), "");
        EXPECT_EQ(snapshot(t_), before);
        if (HasFailure()) return;
      }
    }
  }
}

// The va is refused before any entry is looked at: on a fresh table, whose
// lv0 entry is invalid, nothing is traced either.
TEST_F(SizeAndRangeTest, VaOutsideTheModelIsRefused) {
  for (bool fresh : {true, false}) {
    if (!fresh) populate();
    const auto before = snapshot(t_);
    for (const Handler& h : kHandlers) {
      if (!h.takes_va) continue;
      for (uint64_t size : h.sizes) {
        for (uint64_t va : kOutside) {
          SCOPED_TRACE(std::string(fresh ? "fresh " : "") + h.name + " size " + hex(size) +
                       " va " + hex(va));
          diag_ << dec;
          EXPECT_EQ(h.op(t_, size, va), -1);
          EXPECT_EQ(diag_.take(), "ERROR: va outside the modelled 8 MiB: 0x" + hex(va) + "\n");
          EXPECT_FALSE(diag_.hex_mode()) << "the va is written as text";
          EXPECT_EQ(trace_.take(), "");
          EXPECT_EQ(snapshot(t_), before);
          if (HasFailure()) return;
        }
      }
    }
  }
}

}  // namespace
