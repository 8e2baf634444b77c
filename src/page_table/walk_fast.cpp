// The fast twin of the walk (walk.cpp): TableFast::walk_page and
// TableFast::walk_page_table write exactly the bytes of walk_page_plain and
// walk_page_table_plain, with the same status, pa, trace base and entry
// changes (see table_fast.h for the contract).
//
// Tricks, and the figure that pays for each (instructions and simulated
// mispredictions a request, bench/run.py --counts; bench/README.md keeps
// the tables):
// - The start of each block's walk ("lv0 X\nlv1 Y\ncheck lv2 pte ") is
//   copied from text kept per lv1 block (WalkTrace::Start), not formatted.
// - An access's first page in a table block whose start text is made is
//   written without calls (first_page): 32 instructions a request on `mix`,
//   37 on `access`, with one room check for a block's later pages.
// - A walk's later pages in one block read only their lv2 entry
//   (block_rest): about 20 instructions a page.
// - The later pages of a block are written by one loop that holds the
//   block's fixed text in registers (pass_run, HeldText), one room check a
//   block: about 110 -> 52 instructions a later page (`access` 616 -> 574
//   a request).
// - A page's address and lv2 entry converted in one 16-byte register
//   (number_text::two_hex): about 14 instructions a page (32 a request on
//   `access`).
// - The needed flags gathered from the four booleans by one
//   multiplication (needed_flags), the mark by a shift (access_mark).
// - An access's mark goes through mark_access, which rewrites the one
//   changed digit of the kept lv2 summary text (TableCaches::marked):
//   0.1 to 0.14 mispredictions a request.
#include <cstddef>
#include <cstring>
#include <type_traits>

#include "format/trace.h"
#include "page_table/table_fast.h"

namespace ptsim {

namespace {

// The flag bits an access needs.  The four booleans (bytes 0 or 1) are read
// as one word and each moved to its flag's bit by one multiplication: byte
// k lands on bit 25 + k, the other products on bits below 24 or above 31.
// That saves a test and a select per boolean.
static_assert(offsetof(MemAccessReq, is_write) == 1 && offsetof(MemAccessReq, is_exec) == 2 &&
              offsetof(MemAccessReq, is_user) == 3 && sizeof(bool) == 1);
static_assert(PTE_R == 2 && PTE_W == 4 && PTE_X == 8 && PTE_U == 16);
inline uint8_t needed_flags(const MemAccessReq& req) {
  uint32_t bytes;
  std::memcpy(&bytes, &req, 4);
  constexpr uint64_t kGather = (uint64_t{1} << 25) | (1u << 18) | (1u << 11) | (1u << 4);
  return static_cast<uint8_t>((uint64_t{bytes} * kGather >> 24) & 0x1e);
}

// A write records itself in the dirty bit, every other access in the
// accessed bit; the dirty bit is the one above, so no select is needed.
static_assert(PTE_D == PTE_A << 1);
constexpr uint8_t access_mark(const MemAccessReq& req) {
  return static_cast<uint8_t>(PTE_A << req.is_write);
}

// The page after va's.
uint64_t next_page(uint64_t va) { return (va & ~(PAGE_SIZE - 1)) + PAGE_SIZE; }

// True when a walk passes at lv2 entry e2 and the entry's digits fit in 32
// bits: one test for both.
constexpr bool passes_in_32_bits(uint8_t need, PageTableEntry e2) {
  return ((~e2.raw & (uint64_t{need} | PTE_V)) | (e2.raw >> 32)) == 0;
}
static_assert(!passes_in_32_bits(0, PageTableEntry{0x1'0000'0001}) &&
              !passes_in_32_bits(PTE_R, PageTableEntry{PTE_V}) &&
              passes_in_32_bits(PTE_R, PageTableEntry{0xffff'ffff}));

}  // namespace

using CurVa = WalkTrace::CurVa;

// walk_one_plain, with walk_page_table_plain's cur_va line where kCurVa
// says, written in the burst of the walk's own lines.  The lines of a walk
// that gets to its last level are one burst, their start copied.
template <CurVa kCurVa>
int32_t TableFast::walk_one(PageTable& t, uint8_t need, uint8_t mark, uint64_t va,
                            uint64_t& pa) {
  OutStream& out = *global_out;
  const auto before = [&](OutStream::Burst& line) {
    if (kCurVa == CurVa::kBefore) line << trace::kCurVa << hex_digits(va) << lf;
  };
  const auto after = [&](OutStream::Burst& line) {
    if (kCurVa == CurVa::kAfter) {
      line << trace::kCurVa << hex_digits(va & ~(PAGE_SIZE - 1)) << dec << lf;
    }
  };
  out << hex;
  // The arrays' addresses in locals: the trace's byte stores could alias the
  // owning pointers, which would otherwise be loaded again after each.
  const PageTableEntry* const level0 = t.lv0.get();
  const PageTableEntry* const level1 = t.lv1.get();
  const PageTableEntry* const level2 = t.lv2.get();
  const PageTableEntry& e0 = level0[VA_I0(va)];
  if (!e0.is_valid()) {
    if (kCurVa == CurVa::kBefore) {
      OutStream::Burst line(out);
      before(line);
    }
    out << trace::kInvalidLv0 << va << endl;
    if (kCurVa == CurVa::kAfter) {
      OutStream::Burst line(out);
      after(line);
    }
    return -1;
  }
  const uint64_t i1 = VA_I1(va), i2 = VA_I2(va);
  const PageTableEntry& e1 = level1[i1];
  if (!e1.is_valid()) {
    {
      OutStream::Burst line(out);
      before(line);
      line << trace::kLv0 << hex_digits(e0.raw) << lf;
    }
    out << hex << trace::kInvalidLv1 << va << endl;
    if (kCurVa == CurVa::kAfter) {
      OutStream::Burst line(out);
      after(line);
    }
    return -1;
  }

  const WalkTrace::Start& start = t.caches_.walk_text().start(i1, e0, e1);
  if (e1.is_table()) {
    const PageTableEntry e2 = level2[i2];
    const int32_t result = lv2_result(need, e2);
    pa = PPN2PA(e2.ppn()) | PAGE_OFFSET(va);
    if (result != 0) {
      OutStream::Burst line(out);
      before(line);
      line.fixed_from<WalkTrace::Start::kLinesCopy>(start.lines(), start.len) << hex_digits(e2.raw);
      line << trace::kErr << hex_digits(static_cast<uint32_t>(result)) << lf;
      after(line);
      return result;
    }
    WalkTrace::write_pass<kCurVa>(start, va & ~(PAGE_SIZE - 1), e2);
    t.mark_access(i2, e2, mark);
    return 0;
  }
  const int32_t result = huge_result(need, e1);
  {
    OutStream::Burst line(out);
    before(line);
    line.fixed_from<WalkTrace::Start::kLinesCopy>(start.lines(), start.len)
        << hex_digits(static_cast<uint32_t>(result)) << lf;
    after(line);
  }
  // The frame's low bits are OR-ed with va bits 12-20, not added.
  pa = PPN2PA(e1.ppn()) | HUGE_OFFSET(va);
  if (result == 0) t.set_flag(LV1, i1, mark);
  return result;
}

// The end of pass_run's text and the index of the first lv2 entry it did
// not walk.
struct TableFast::PassedPages {
  char* p;
  uint64_t i2;
};

// Writes at p, with no check for room, the lines of walk_page_table's
// later pages with lv2 indices from i2 (not 0) to stop in the table block
// whose text is start, up to the first that fails or has an entry over
// 32 bits, and marks them; p follows a cur_va label, and so does the end
// returned.  Each page's text is write_pass<kBefore>'s, in chunks of known
// size: the page's digits, the line feed and the start, the entry's digits
// (it is valid, so not 0), the joint to the next page's digits.  The start
// and the joint are read once, and held in registers.
inline TableFast::PassedPages TableFast::pass_run(PageTable& t, const WalkTrace::Start& start,
                                                  uint8_t need, uint8_t mark, uint64_t i2,
                                                  uint64_t stop, char* p) {
  const HeldText<WalkTrace::Start::kPassCopy> head(start.text);
  const HeldText<16> joint(kPassJoint.from(PassJoint::kCheckEnd));
  const size_t head_len = 1 + start.pass_len;
  const size_t joint_len = PassJoint::length_from(PassJoint::kCheckEnd, start.base);
  const PageTableEntry* const level2 = t.lv2.get();
  // Pages from kWideFrom on have 6 digits, their index's 3 and "000": the
  // index shifted to the top of 32 bits is the page's TopHex.
  constexpr uint64_t kWideFrom = 0x100;
  const auto pages = [&](auto wide) __attribute__((always_inline)) {
    for (; i2 < stop; ++i2) {
      const PageTableEntry e2 = level2[i2];
      if (!passes_in_32_bits(need, e2)) break;
      const uint32_t va = static_cast<uint32_t>(i2 << PAGE_SHIFT);
      const number_text::TopHex va_hex =
          wide ? number_text::TopHex{va << 8, 6} : number_text::top_hex(va);
      const number_text::TwoHex digits = number_text::two_hex(
          va_hex, number_text::top_hex_of_nonzero(static_cast<uint32_t>(e2.raw)));
      std::memcpy(p, &digits.text[0], 8);
      p += digits.len[0];
      head.store(p);
      p += head_len;
      std::memcpy(p, &digits.text[1], 8);
      p += digits.len[1];
      joint.store(p);
      p += joint_len;
      t.mark_access(i2, e2, mark);
    }
  };
  if (i2 >= kWideFrom) {
    pages(std::true_type{});
  } else {
    pages(std::false_type{});
  }
  return PassedPages{p, i2};
}

// The later pages of an access from va (below end) in the lv1 block of the
// page just before it, which walk_one has passed: when that block is a
// table, its lv0 and lv1 entries and their text are the ones that walk
// used, so only each page's lv2 entry is read.  Returns the first page it
// did not walk: end, the next block's first page, or a page whose walk
// fails, for walk_one to redo.
inline uint64_t TableFast::block_rest(PageTable& t, uint8_t need, uint8_t mark, uint64_t va,
                                      uint64_t end) {
  const uint64_t last = va - PAGE_SIZE;  // the page walk_one has just passed
  const uint64_t i1 = VA_I1(last);
  if (!t.lv1[i1].is_table()) return va;
  const uint64_t block_end = (last & ~(HUGE_PAGE_SIZE - 1)) + HUGE_PAGE_SIZE;
  return block_run(t, t.caches_.walk_text().start_of(i1), need, mark, va,
                   end < block_end ? end : block_end);
}

// block_rest's pages from va to stop (the end of the access or of the block
// whose text is start): those whose addresses and entries fit in 32 bits by
// pass_run when the trace has room for every page's lines, the others by
// pass_pages.
uint64_t TableFast::block_run(PageTable& t, const WalkTrace::Start& start, uint8_t need,
                              uint8_t mark, uint64_t va, uint64_t stop) {
  *global_out << hex;  // as walk_one would leave it
  if ((va >> 32) == 0 && global_out->has_room((stop - va) / PAGE_SIZE * WalkTrace::kMaxPass)) {
    const size_t label_len = PassJoint::length_from(PassJoint::kLabel, start.base);
    global_out->put_unchecked([&](char* p) {
      std::memcpy(p, kPassJoint.from(PassJoint::kLabel), 16);
      // In the model, the indices are below the array's size.
      const PassedPages run = pass_run(t, start, need, mark, VA_I2(va) % LV2_ENTRIES,
                                       VA_I2(stop - 1) % LV2_ENTRIES + 1, p + label_len);
      va = run.i2 << PAGE_SHIFT;
      return run.p - label_len;
    });
  }
  if (va >= stop) return va;
  return pass_pages(t, start, need, mark, va, stop);
}

// block_rest's pages from va to stop, each written piece by piece.
uint64_t TableFast::pass_pages(PageTable& t, const WalkTrace::Start& start, uint8_t need,
                               uint8_t mark, uint64_t va, uint64_t stop) {
  // The arrays' addresses in locals, as in walk_one.
  const PageTableEntry* const level2 = t.lv2.get();
  const auto pages = [&](auto line_type) {
    for (; va < stop; va += PAGE_SIZE) {
      const uint64_t i2 = VA_I2(va);
      const PageTableEntry e2 = level2[i2];
      if (!lv2_passes(need, e2)) break;
      WalkTrace::write_pass<CurVa::kBefore, typename decltype(line_type)::type>(start, va, e2);
      t.mark_access(i2, e2, mark);
    }
    return va;
  };
  // With room for every page's lines, no page's burst needs a check.
  if (global_out->has_room((stop - va) / PAGE_SIZE * WalkTrace::kMaxPass)) {
    return pages(std::type_identity<OutStream::FitBurst>{});
  }
  return pages(std::type_identity<OutStream::Burst>{});
}

int32_t TableFast::walk_page(PageTable& t, const MemAccessReq& req, uint64_t va, uint64_t& pa) {
  if (!t.va_ok(va)) return -1;  // its indices would lie outside the arrays
  return walk_one<CurVa::kNone>(t, needed_flags(req), access_mark(req), va, pa);
}

// walk_page_table's first page when the access lies in the model and that
// page is in a table block whose start text is made and passes at lv2 with
// an entry of 32 bits, as most do.  False, with nothing done, otherwise.
inline bool TableFast::first_page(PageTable& t, const MemAccessReq& req, uint64_t va,
                                  uint64_t size, uint64_t& pa) {
  if (!access_fits_model(va, size)) return false;
  // In the model, the indices are below the arrays' sizes.
  const uint64_t i1 = VA_I1(va) % LV1_ENTRIES, i2 = VA_I2(va) % LV2_ENTRIES;
  const WalkTrace::Start& start = t.caches_.walk_text().start_of(i1);
  if (WalkTrace::table_start_misses(start, t.lv0[VA_I0(va) % LV0_ENTRIES], t.lv1[i1]) != 0) {
    return false;
  }
  const PageTableEntry e2 = t.lv2[i2];
  const uint64_t page_va = va & ~(PAGE_SIZE - 1);
  if (!passes_in_32_bits(needed_flags(req), e2) || (page_va >> 32) != 0 ||
      !global_out->has_room(0)) {
    return false;
  }
  pa = PPN2PA(e2.ppn()) | PAGE_OFFSET(va);
  global_out->put_unchecked([&](char* p) {
    // write_pass<kAfter>'s text in chunks of known size: the start, the
    // entry's digits, the joint to the page's digits (no 0x for page 0),
    // then the line feed, stored with the label of the next page's cur_va
    // line after it, which block_run counts when a page follows.
    const number_text::TwoHex digits =
        number_text::two_hex(static_cast<uint32_t>(page_va), static_cast<uint32_t>(e2.raw));
    std::memcpy(p, start.lines(), WalkTrace::Start::kPassCopy);
    p += start.pass_len;
    std::memcpy(p, &digits.text[1], 8);
    p += digits.len[1];
    std::memcpy(p, kPassJoint.from(PassJoint::kCheckEnd), 16);
    p += PassJoint::length_from(PassJoint::kCheckEnd, start.base && page_va != 0);
    std::memcpy(p, &digits.text[0], 8);
    p += digits.len[0];
    std::memcpy(p, kPassJoint.from(PassJoint::kLineFeed), 16);
    return p + 1;
  });
  *global_out << dec;
  t.mark_access(i2, e2, access_mark(req));
  return true;
}

// walk_page_table's pages from va to end (va below it), the page before va
// passed: the pages after it in its block need only their lv2 entries;
// every other page starts a walk of its own.
int32_t TableFast::later_pages(PageTable& t, uint8_t need, uint8_t mark, uint64_t va,
                               uint64_t end) {
  uint64_t scratch = 0;
  for (;;) {
    va = block_rest(t, need, mark, va, end);
    if (va >= end) return 0;
    const int32_t r = walk_one<CurVa::kBefore>(t, need, mark, va, scratch);
    if (r != 0) return r;
    va += PAGE_SIZE;
    if (va >= end) return 0;
  }
}

// walk_page_table for any access.
int32_t TableFast::any_access(PageTable& t, const MemAccessReq& req, uint64_t va,
                              uint64_t size, uint64_t& pa) {
  if (!access_in_model(va, size)) return -1;
  const uint8_t need = needed_flags(req), mark = access_mark(req);
  const int32_t result = walk_one<CurVa::kAfter>(t, need, mark, va, pa);
  if (result != 0) return result;
  const uint64_t next = next_page(va), end = access_pages_end(va, size);
  return next < end ? later_pages(t, need, mark, next, end) : 0;
}

// va and size come as copies, which the trace's byte stores cannot alias.
int32_t TableFast::walk_page_table(PageTable& t, const MemAccessReq& req, uint64_t va,
                                   uint64_t size, uint64_t& pa) {
  if (!first_page(t, req, va, size, pa)) return any_access(t, req, va, size, pa);
  // In the model, va + size does not wrap, so this holds when va + size
  // lies in va's page.
  if (PAGE_OFFSET(va) + size < PAGE_SIZE) return 0;
  // The later pages of va's block, whose start text first_page used, then
  // any others.  In the model, the index is below the array's size.
  const uint8_t need = needed_flags(req), mark = access_mark(req);
  const uint64_t end = access_pages_end(va, size), block_end = (va | (HUGE_PAGE_SIZE - 1)) + 1;
  const uint64_t next = block_run(t, t.caches_.walk_text().start_of(VA_I1(va) % LV1_ENTRIES),
                                  need, mark, next_page(va), end < block_end ? end : block_end);
  return next < end ? later_pages(t, need, mark, next, end) : 0;
}

}  // namespace ptsim
