// Simulated memory accesses: the translation walk and the permission check.
#include "page_table.h"

namespace ptsim {

// The error bits are the flag bits of the permissions they stand for
// (ACCESS_ERR_READ is PTE_R, and so on), so the error is the requested
// permissions the flags lack, found without a branch per kind.
static_assert(ACCESS_ERR_READ == PTE_R && ACCESS_ERR_WRITE == PTE_W &&
              ACCESS_ERR_EXEC == PTE_X && ACCESS_ERR_USER == PTE_U);

namespace {

// The flag bits an access needs.
constexpr uint8_t needed_flags(const MemAccessReq& req) {
  return static_cast<uint8_t>((req.is_read ? PTE_R : 0) | (req.is_write ? PTE_W : 0) |
                              (req.is_exec ? PTE_X : 0) | (req.is_user ? PTE_U : 0));
}

// A write records itself in the dirty bit, every other access in the
// accessed bit.
constexpr uint8_t access_mark(const MemAccessReq& req) { return req.is_write ? PTE_D : PTE_A; }

}  // namespace

int32_t access_error(const MemAccessReq& req, const PTEAttribute& attr) {
  return needed_flags(req) & ~attr.bits;
}

// One ordered chain of checks; pa is stored once lv0 and lv1 are passed, even
// when the permission check then fails.  The lines of a walk that gets to
// its last level are written as one burst.
int32_t PageTable::walk_page(const MemAccessReq& req, const uint64_t& va, uint64_t& pa) {
  OutStream& out = *global_out;
  out << hex;
  const PageTableEntry& e0 = lv0[VA_I0(va)];
  if (!e0.is_valid()) {
    out << "ERROR: invalid lv0 at va: " << va << endl;
    return -1;
  }
  const uint64_t i1 = VA_I1(va), i2 = VA_I2(va);
  const PageTableEntry& e1 = lv1[i1];
  if (!e1.is_valid()) {
    OutStream::Burst(out) << "lv0 " << e0.raw << lf;
    out << hex << "ERROR: invalid lv1 at va: " << va << endl;
    return -1;
  }

  const uint8_t need = needed_flags(req);
  int32_t result;
  if (e1.is_table()) {
    // The lv2 entry is tested for v only: a valid entry with r, w and x all
    // clear is translated like a leaf.
    const PageTableEntry& e2 = lv2[i2];
    result = e2.is_valid() ? -(need & ~e2.attr_bits()) : -1;
    OutStream::Burst(out) << "lv0 " << hex_digits(e0.raw) << lf << "lv1 " << hex_digits(e1.raw)
                          << lf << "check lv2 pte " << hex_digits(e2.raw) << " err "
                          << hex_digits(static_cast<uint32_t>(result)) << lf;
    pa = PPN2PA(e2.ppn()) | PAGE_OFFSET(va);
    if (result == 0) set_flag(LV2, i2, access_mark(req));
  } else {
    result = -(need & ~e1.attr_bits());
    OutStream::Burst(out) << "lv0 " << hex_digits(e0.raw) << lf << "huge page check lv1 pte "
                          << hex_digits(e1.raw) << " err " << hex_digits(static_cast<uint32_t>(result))
                          << lf;
    // The frame's low bits are OR-ed with va bits 12-20, not added.
    pa = PPN2PA(e1.ppn()) | HUGE_OFFSET(va);
    if (result == 0) set_flag(LV1, i1, access_mark(req));
  }
  return result;
}

namespace {

// True when every page of the access lies in the model: va inside it and the
// byte va + size, whose page is walked last, too.
bool access_in_model(const uint64_t& va, const uint64_t& size) {
  if (va_in_model(va) && size <= MODEL_MASK - (va & MODEL_MASK)) return true;
  *global_err << "ERROR: access outside the modelled 8 MiB: va " << hex_text(va) << " size "
              << hex_text(size) << endl;
  return false;
}

}  // namespace

int32_t PageTable::walk_page_table(const MemAccessReq& req, const uint64_t& va,
                                   const uint64_t& size, uint64_t& pa) {
  if (!access_in_model(va, size)) return -1;
  OutStream& out = *global_out;
  // Pages from the one holding va through the one holding va + size.
  const uint64_t end = (va + size + PAGE_SIZE) & ~(PAGE_SIZE - 1);
  const uint64_t first = va & ~(PAGE_SIZE - 1);

  const int32_t result = walk_page(req, va, pa);
  OutStream::Burst(out) << "cur_va " << hex << hex_digits(first) << dec << lf;
  if (result != 0) return result;

  uint64_t scratch = 0;
  for (uint64_t cur = first + PAGE_SIZE; cur < end; cur += PAGE_SIZE) {
    OutStream::Burst(out) << "cur_va " << hex << hex_digits(cur) << dec << lf;
    const int32_t r = walk_page(req, cur, scratch);
    if (r != 0) return r;
  }
  return 0;
}

}  // namespace ptsim
