// Simulated memory accesses: the translation walk of one page with its
// access check, and the walk of every page an access covers.
#include "fast_paths.h"
#include "format/diagnostics.h"
#include "format/trace.h"
#include "page_table/page_table.h"
#include "page_table/table_fast.h"

namespace ptsim {

// The error bits are the flag bits of the permissions they stand for
// (ACCESS_ERR_READ is PTE_R, and so on), so an access's error is the
// permissions it needs that the flags lack.
static_assert(ACCESS_ERR_READ == PTE_R && ACCESS_ERR_WRITE == PTE_W &&
              ACCESS_ERR_EXEC == PTE_X && ACCESS_ERR_USER == PTE_U);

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

int32_t access_error(const MemAccessReq& req, const PTEAttribute& attr) {
  return flags_needed(req) & ~attr.bits;
}

bool access_in_model(uint64_t va, uint64_t size) {
  if (access_fits_model(va, size)) return true;
  *global_err << diag::kAccessOutside << hex_text(va) << " size " << hex_text(size) << endl;
  return false;
}

int32_t PageTable::walk_page(const MemAccessReq& req, const uint64_t& va, uint64_t& pa) {
  if constexpr (kFastPaths) return TableFast::walk_page(*this, req, va, pa);
  return walk_page_plain(req, va, pa);
}

int32_t PageTable::walk_page_table(const MemAccessReq& req, const uint64_t& va,
                                   const uint64_t& size, uint64_t& pa) {
  if constexpr (kFastPaths) return TableFast::walk_page_table(*this, req, va, size, pa);
  return walk_page_table_plain(req, va, size, pa);
}

// ---- The rules -----------------------------------------------------------------

// One ordered chain of checks: lv0 valid, lv1 valid, then a table pointer's
// lv2 entry or the huge page's own flags.  pa is stored once the leaf is
// found, whether or not its check passes, and the entry is marked only when
// it passes.  Each line is one burst (one test for room), formatted as it is
// written; the trace is switched to hexadecimal first, so every number is
// written as hexadecimal digits.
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
    OutStream::Burst(out) << trace::kLv0 << hex_digits(e0.raw) << lf;
    out << trace::kInvalidLv1 << va << endl;
    return -1;
  }
  if (e1.is_table()) {
    const PageTableEntry e2 = lv2[i2];
    const int32_t result = lv2_result(need, e2);
    OutStream::Burst(out) << trace::kLv0 << hex_digits(e0.raw) << lf << trace::kLv1
                          << hex_digits(e1.raw) << lf << trace::kCheckLv2 << hex_digits(e2.raw)
                          << trace::kErr << hex_digits(static_cast<uint32_t>(result)) << lf;
    pa = PPN2PA(e2.ppn()) | PAGE_OFFSET(va);
    if (result == 0) set_flag(LV2, i2, mark);
    return result;
  }
  const int32_t result = huge_result(need, e1);
  OutStream::Burst(out) << trace::kLv0 << hex_digits(e0.raw) << lf << trace::kCheckHuge
                        << hex_digits(e1.raw) << trace::kErr
                        << hex_digits(static_cast<uint32_t>(result)) << lf;
  // The frame's low bits are OR-ed with va bits 12-20, not added.
  pa = PPN2PA(e1.ppn()) | HUGE_OFFSET(va);
  if (result == 0) set_flag(LV1, i1, mark);
  return result;
}

int32_t PageTable::walk_page_plain(const MemAccessReq& req, const uint64_t& va, uint64_t& pa) {
  if (!va_ok(va)) return -1;  // its indices would lie outside the arrays
  return walk_one_plain(flags_needed(req), flag_marked(req), va, pa);
}

// The first page is walked at va itself and writes pa; its cur_va line
// follows its lines and names its page, leaving the trace in decimal.  Each
// later page's cur_va line precedes its lines, and its address goes to a
// scratch pa.  The first page that fails ends the walk; the pages passed
// before it keep their marks.
int32_t PageTable::walk_page_table_plain(const MemAccessReq& req, const uint64_t& va,
                                         const uint64_t& size, uint64_t& pa) {
  if (!access_in_model(va, size)) return -1;
  OutStream& out = *global_out;
  const uint8_t need = flags_needed(req), mark = flag_marked(req);
  const uint64_t first_va = va & ~(PAGE_SIZE - 1), end = access_pages_end(va, size);
  const int32_t result = walk_one_plain(need, mark, va, pa);
  OutStream::Burst(out) << trace::kCurVa << hex_digits(first_va) << dec << lf;
  if (result != 0) return result;
  uint64_t scratch = 0;
  for (uint64_t page_va = first_va + PAGE_SIZE; page_va < end; page_va += PAGE_SIZE) {
    OutStream::Burst(out) << hex << trace::kCurVa << hex_digits(page_va) << lf;
    const int32_t r = walk_one_plain(need, mark, page_va, scratch);
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace ptsim
