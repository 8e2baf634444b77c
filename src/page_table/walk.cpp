// Simulated memory accesses: the translation walk and the permission check.
#include "fast_paths.h"
#include "format/diagnostics.h"
#include "format/trace.h"
#include "page_table/page_table.h"

#include <cstddef>
#include <cstring>
#include <type_traits>

namespace ptsim {

// The error bits are the flag bits of the permissions they stand for
// (ACCESS_ERR_READ is PTE_R, and so on), so the error is the requested
// permissions the flags lack, found without a branch per kind.
static_assert(ACCESS_ERR_READ == PTE_R && ACCESS_ERR_WRITE == PTE_W &&
              ACCESS_ERR_EXEC == PTE_X && ACCESS_ERR_USER == PTE_U);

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

}  // namespace

int32_t access_error(const MemAccessReq& req, const PTEAttribute& attr) {
  return needed_flags(req) & ~attr.bits;
}

// One ordered chain of checks; pa is stored once lv0 and lv1 are passed, even
// when the permission check then fails.  The lines of a walk that gets to
// its last level are written as one burst.
// Where the walk writes the "cur_va" line of walk_page_table: see
// WalkTrace::CurVa.
template <PageTable::CurVa kCurVa>
int32_t PageTable::walk_one(uint8_t need, uint8_t mark, uint64_t va, uint64_t& pa) {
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
  const PageTableEntry* const level0 = lv0.get();
  const PageTableEntry* const level1 = lv1.get();
  const PageTableEntry* const level2 = lv2.get();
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

  const WalkTrace::Start& start = walk_trace_.start(i1, e0, e1);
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
    mark_access(i2, e2, mark);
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
  if (result == 0) set_flag(LV1, i1, mark);
  return result;
}

namespace {

// The length of the cur_va label and the 0x of an address other than 0 in
// the show-base setting base.
size_t label_length(bool base) {
  return sizeof(trace::kCurVa) - 1 + 2 * size_t{base};
}

// True when a walk passes at lv2 entry e2 and the entry's digits fit in 32
// bits: one test for both.
constexpr bool passes_in_32_bits(uint8_t need, PageTableEntry e2) {
  return ((~e2.raw & (uint64_t{need} | PTE_V)) | (e2.raw >> 32)) == 0;
}
static_assert(!passes_in_32_bits(0, PageTableEntry{0x1'0000'0001}) &&
              !passes_in_32_bits(PTE_R, PageTableEntry{PTE_V}) &&
              passes_in_32_bits(PTE_R, PageTableEntry{0xffff'ffff}));

}  // namespace

inline PageTable::RunEnd PageTable::pass_run(const WalkTrace::Start& start, uint8_t need,
                                             uint8_t mark, uint64_t i2, uint64_t stop,
                                             char* p) {
  // Each page's text is write_pass<kBefore>'s, in chunks of known size.
  // The line feed and the start, and the joint, are read once.
  const HeldText<WalkTrace::Start::kPassCopy> head(start.text);
  const HeldText<16> joint(WalkTrace::kJoint);
  const size_t head_len = 1 + start.pass_len;
  const size_t joint_len = WalkTrace::kJointLen + 2 * size_t{start.base};
  const PageTableEntry* const level2 = lv2.get();
  // Pages from kWideFrom on have 6 digits, their index's 3 and "000": the
  // index shifted to the top of 32 bits is the page's TopHex.
  constexpr uint64_t kWideFrom = 0x100;
  const auto pages = [&](auto wide) __attribute__((always_inline)) {
    for (; i2 < stop; ++i2) {
      const PageTableEntry e2 = level2[i2];
      if (!passes_in_32_bits(need, e2)) break;
      const uint32_t page = static_cast<uint32_t>(i2 << PAGE_SHIFT);
      const number_text::TopHex page_hex =
          wide ? number_text::TopHex{page << 8, 6} : number_text::top_hex(page);
      // The page's digits, the line feed and the start, the entry's
      // digits (it is valid, so not 0), the joint to the next page's.
      const number_text::TwoHex t = number_text::two_hex(
          page_hex, number_text::top_hex_of_nonzero(static_cast<uint32_t>(e2.raw)));
      std::memcpy(p, &t.text[0], 8);
      p += t.len[0];
      head.store(p);
      p += head_len;
      std::memcpy(p, &t.text[1], 8);
      p += t.len[1];
      joint.store(p);
      p += joint_len;
      mark_access(i2, e2, mark);
    }
  };
  if (i2 >= kWideFrom) {
    pages(std::true_type{});
  } else {
    pages(std::false_type{});
  }
  return RunEnd{p, i2};
}

inline uint64_t PageTable::walk_block_rest(uint8_t need, uint8_t mark, uint64_t cur,
                                           uint64_t end) {
  const uint64_t last = cur - PAGE_SIZE;  // the page walk_one has just passed
  const uint64_t i1 = VA_I1(last);
  if (!lv1[i1].is_table()) return cur;
  const uint64_t block_end = (last & ~(HUGE_PAGE_SIZE - 1)) + HUGE_PAGE_SIZE;
  return walk_block_run(walk_trace_.start_of(i1), need, mark, cur,
                        end < block_end ? end : block_end);
}

uint64_t PageTable::walk_block_run(const WalkTrace::Start& start, uint8_t need, uint8_t mark,
                                   uint64_t cur, uint64_t stop) {
  *global_out << hex;  // as walk_one would leave it
  // The pages whose addresses and entries fit in 32 bits go through
  // pass_run when the trace has room for every page's lines.
  if ((cur >> 32) == 0 && global_out->has_room((stop - cur) / PAGE_SIZE * WalkTrace::kMaxPass)) {
    const size_t label_len = label_length(start.base);
    global_out->put_unchecked([&](char* p) {
      std::memcpy(p, WalkTrace::kJoint + WalkTrace::kJointLabel, 16);
      // In the model, the indices are below the array's size.
      const RunEnd run = pass_run(start, need, mark, VA_I2(cur) % LV2_ENTRIES,
                                  VA_I2(stop - 1) % LV2_ENTRIES + 1, p + label_len);
      cur = run.i2 << PAGE_SHIFT;
      return run.p - label_len;
    });
  }
  if (cur >= stop) return cur;
  return pass_pages(start, need, mark, cur, stop);
}

uint64_t PageTable::pass_pages(const WalkTrace::Start& start, uint8_t need, uint8_t mark,
                               uint64_t cur, uint64_t stop) {
  // The arrays' addresses in locals, as in walk_one.
  const PageTableEntry* const level2 = lv2.get();
  const auto pages = [&](auto line_type) {
    for (; cur < stop; cur += PAGE_SIZE) {
      const uint64_t i2 = VA_I2(cur);
      const PageTableEntry e2 = level2[i2];
      if (!lv2_passes(need, e2)) break;
      WalkTrace::write_pass<CurVa::kBefore, typename decltype(line_type)::type>(start, cur, e2);
      mark_access(i2, e2, mark);
    }
    return cur;
  };
  // With room for every page's lines, no page's burst needs a check.
  if (global_out->has_room((stop - cur) / PAGE_SIZE * WalkTrace::kMaxPass)) {
    return pages(std::type_identity<OutStream::FitBurst>{});
  }
  return pages(std::type_identity<OutStream::Burst>{});
}

int32_t PageTable::walk_page(const MemAccessReq& req, const uint64_t& va, uint64_t& pa) {
  if constexpr (!kFastPaths) return walk_page_plain(req, va, pa);
  if (!va_ok(va)) return -1;  // its indices would lie outside the arrays
  return walk_one<CurVa::kNone>(needed_flags(req), access_mark(req), va, pa);
}

namespace {

// The page after va's, and the end of the pages from va's through the
// one holding va + size.
uint64_t next_page(uint64_t va) { return (va & ~(PAGE_SIZE - 1)) + PAGE_SIZE; }
uint64_t pages_end(uint64_t va, uint64_t size) {
  return (va + size + PAGE_SIZE) & ~(PAGE_SIZE - 1);
}

// True when every page of the access lies in the model: va inside it and the
// byte va + size, whose page is walked last, too.
constexpr bool access_fits_model(uint64_t va, uint64_t size) {
  return va_in_model(va) && size <= MODEL_MASK - (va & MODEL_MASK);
}

// access_fits_model, with the diagnostic of an access that does not.
bool access_in_model(const uint64_t& va, const uint64_t& size) {
  if (access_fits_model(va, size)) return true;
  *global_err << diag::kAccessOutside << hex_text(va) << " size "
              << hex_text(size) << endl;
  return false;
}

}  // namespace

inline bool PageTable::walk_first(const MemAccessReq& req, uint64_t va, uint64_t size,
                                  uint64_t& pa) {
  if (!access_fits_model(va, size)) return false;
  // In the model, the indices are below the arrays' sizes.
  const uint64_t i1 = VA_I1(va) % LV1_ENTRIES, i2 = VA_I2(va) % LV2_ENTRIES;
  const WalkTrace::Start& start = walk_trace_.start_of(i1);
  if (walk_trace_.table_start_misses(start, lv0[VA_I0(va) % LV0_ENTRIES], lv1[i1]) != 0) {
    return false;
  }
  const PageTableEntry e2 = lv2[i2];
  const uint64_t page = va & ~(PAGE_SIZE - 1);
  if (!passes_in_32_bits(needed_flags(req), e2) || (page >> 32) != 0 ||
      !global_out->has_room(0)) {
    return false;
  }
  pa = PPN2PA(e2.ppn()) | PAGE_OFFSET(va);
  global_out->put_unchecked([&](char* p) {
    // write_pass<kAfter>'s text in chunks of known size: the start, the
    // entry's digits, the joint to the page's digits (no 0x for page 0),
    // then the line feed, stored with the label of the next page's cur_va
    // line after it, which walk_block_run counts when a page follows.
    const number_text::TwoHex t =
        number_text::two_hex(static_cast<uint32_t>(page), static_cast<uint32_t>(e2.raw));
    std::memcpy(p, start.lines(), WalkTrace::Start::kPassCopy);
    p += start.pass_len;
    std::memcpy(p, &t.text[1], 8);
    p += t.len[1];
    std::memcpy(p, WalkTrace::kJoint, 16);
    p += WalkTrace::kJointLen + 2 * size_t{start.base && page != 0};
    std::memcpy(p, &t.text[0], 8);
    p += t.len[0];
    std::memcpy(p, WalkTrace::kJoint + WalkTrace::kJointFeed, 16);
    return p + 1;
  });
  *global_out << dec;
  mark_access(i2, e2, access_mark(req));
  return true;
}

int32_t PageTable::walk_rest(uint8_t need, uint8_t mark, uint64_t cur, uint64_t end) {
  // The page before cur has been passed, so the pages after it in its block
  // need only their lv2 entries; every other page starts a walk of its own.
  uint64_t scratch = 0;
  for (;;) {
    cur = walk_block_rest(need, mark, cur, end);
    if (cur >= end) return 0;
    const int32_t r = walk_one<CurVa::kBefore>(need, mark, cur, scratch);
    if (r != 0) return r;
    cur += PAGE_SIZE;
    if (cur >= end) return 0;
  }
}

int32_t PageTable::walk_pages(const MemAccessReq& req, uint64_t va, uint64_t size,
                              uint64_t& pa) {
  if (!access_in_model(va, size)) return -1;
  const uint8_t need = needed_flags(req), mark = access_mark(req);
  const int32_t result = walk_one<CurVa::kAfter>(need, mark, va, pa);
  if (result != 0) return result;
  const uint64_t next = next_page(va), end = pages_end(va, size);
  return next < end ? walk_rest(need, mark, next, end) : 0;
}

int32_t PageTable::walk_page_table(const MemAccessReq& req, const uint64_t& va,
                                   const uint64_t& size, uint64_t& pa) {
  if constexpr (!kFastPaths) return walk_page_table_plain(req, va, size, pa);
  // Copies, which the trace's byte stores cannot alias.
  const uint64_t v = va, n = size;
  if (!walk_first(req, v, n, pa)) return walk_pages(req, v, n, pa);
  // In the model, va + size does not wrap, so this holds when va + size
  // lies in va's page.
  if (PAGE_OFFSET(v) + n < PAGE_SIZE) return 0;
  // The later pages of va's block, whose start text walk_first used, then
  // any others.  In the model, the index is below the array's size.
  const uint8_t need = needed_flags(req), mark = access_mark(req);
  const uint64_t end = pages_end(v, n), block_end = (v | (HUGE_PAGE_SIZE - 1)) + 1;
  const uint64_t cur = walk_block_run(walk_trace_.start_of(VA_I1(v) % LV1_ENTRIES), need, mark,
                                      next_page(v), end < block_end ? end : block_end);
  return cur < end ? walk_rest(need, mark, cur, end) : 0;
}

// ---- The plain walk ----------------------------------------------------------
// The walk as its rules state it: each page of an access walked from lv0,
// its lines formatted as they are written (each line one burst, so one test
// for room), its entry marked through the one write path.  The build without fast paths walks by these alone, and every
// walk above writes exactly their bytes and makes exactly their changes.

namespace {

// The flag bits an access needs: r, w, x and u for the kinds it asks for.
uint8_t flags_needed(const MemAccessReq& req) {
  return static_cast<uint8_t>((req.is_read ? PTE_R : 0) | (req.is_write ? PTE_W : 0) |
                              (req.is_exec ? PTE_X : 0) | (req.is_user ? PTE_U : 0));
}

// The bit an access sets in the entry that passes it: dirty for a write,
// accessed for any other.
uint8_t flag_marked(const MemAccessReq& req) { return req.is_write ? PTE_D : PTE_A; }

}  // namespace

int32_t PageTable::walk_one_plain(uint8_t need, uint8_t mark, uint64_t va, uint64_t& pa) {
  OutStream& out = *global_out;
  out << hex;
  const PageTableEntry e0 = lv0[VA_I0(va)];
  if (!e0.is_valid()) {
    out << trace::kInvalidLv0 << va << endl;
    return -1;
  }
  const uint64_t i1 = VA_I1(va), i2 = VA_I2(va);
  const PageTableEntry e1 = lv1[i1];
  if (!e1.is_valid()) {
    OutStream::Burst(out) << trace::kLv0 << e0.raw << lf;
    out << trace::kInvalidLv1 << va << endl;
    return -1;
  }
  // A table pointer leads to the page's lv2 entry; any other valid lv1
  // entry is a huge page.  pa is set once the leaf is found, whether or not
  // its check passes.
  if (e1.is_table()) {
    const PageTableEntry e2 = lv2[i2];
    const int32_t result = lv2_result(need, e2);
    OutStream::Burst(out) << trace::kLv0 << e0.raw << lf << trace::kLv1 << e1.raw << lf
                          << trace::kCheckLv2 << e2.raw << trace::kErr << result << lf;
    pa = PPN2PA(e2.ppn()) | PAGE_OFFSET(va);
    if (result == 0) set_flag(LV2, i2, mark);
    return result;
  }
  const int32_t result = huge_result(need, e1);
  OutStream::Burst(out) << trace::kLv0 << e0.raw << lf << trace::kCheckHuge << e1.raw
                        << trace::kErr << result << lf;
  // The frame's low bits are OR-ed with va bits 12-20, not added.
  pa = PPN2PA(e1.ppn()) | HUGE_OFFSET(va);
  if (result == 0) set_flag(LV1, i1, mark);
  return result;
}

int32_t PageTable::walk_page_plain(const MemAccessReq& req, const uint64_t& va, uint64_t& pa) {
  const uint64_t at = va;  // a copy, which the trace's stores cannot change
  if (!va_ok(at)) return -1;
  return walk_one_plain(flags_needed(req), flag_marked(req), at, pa);
}

int32_t PageTable::walk_page_table_plain(const MemAccessReq& req, const uint64_t& va,
                                         const uint64_t& size, uint64_t& pa) {
  const uint64_t at = va, n = size;  // copies, as in walk_page_plain
  if (!access_in_model(at, n)) return -1;
  OutStream& out = *global_out;
  const uint8_t need = flags_needed(req), mark = flag_marked(req);
  // The first page's cur_va line follows its lines and names its page; it
  // leaves the trace in decimal.  Each later page's precedes its lines.
  const uint64_t first = at & ~(PAGE_SIZE - 1), end = pages_end(at, n);
  const int32_t result = walk_one_plain(need, mark, at, pa);
  OutStream::Burst(out) << trace::kCurVa << first << dec << lf;
  if (result != 0) return result;
  uint64_t later_pa = 0;  // pa is the first page's
  for (uint64_t page = first + PAGE_SIZE; page < end; page += PAGE_SIZE) {
    OutStream::Burst(out) << hex << trace::kCurVa << page << lf;
    const int32_t r = walk_one_plain(need, mark, page, later_pa);
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace ptsim
