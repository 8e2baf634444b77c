// The entry vocabulary of the page-table model: the flag byte, the 64-bit
// entry, the virtual-address decomposition, the access descriptor, and the
// rules every operation and summary applies to entries, each defined once.
//
// Entries use the RISC-V Sv39 layout.  Each level is one flat array indexed
// directly from the virtual address: lv0 has 1 entry, lv1 4 and lv2 2048, so
// the model covers the 8 MiB below 0x800000.  A non-leaf entry's frame number
// records where its child block starts; walks never follow it.
#pragma once

#include <cstdint>

namespace ptsim {

// ---- Flag byte -------------------------------------------------------------

inline constexpr uint8_t PTE_V = 1u << 0;  // valid
inline constexpr uint8_t PTE_R = 1u << 1;  // readable
inline constexpr uint8_t PTE_W = 1u << 2;  // writable
inline constexpr uint8_t PTE_X = 1u << 3;  // executable
inline constexpr uint8_t PTE_U = 1u << 4;  // user
inline constexpr uint8_t PTE_G = 1u << 5;  // global: only copied and compared
inline constexpr uint8_t PTE_A = 1u << 6;  // accessed
inline constexpr uint8_t PTE_D = 1u << 7;  // dirty

// The low four bits of a table pointer: v set, r, w, x clear.
inline constexpr uint8_t PTE_TABLE_MASK = PTE_V | PTE_R | PTE_W | PTE_X;

struct PTEAttribute {
  uint8_t bits = 0;

  constexpr PTEAttribute() = default;
  constexpr explicit PTEAttribute(uint8_t b) : bits(b) {}
  constexpr bool has(uint8_t flag) const { return (bits & flag) != 0; }
  constexpr bool operator==(const PTEAttribute&) const = default;
};

// ---- Entry -----------------------------------------------------------------

// Bits 10-53: the frame number; bits 0-9 (flags, rsw) and 54-63 (reserved)
// are kept by a frame-number write.
inline constexpr uint64_t PTE_PPN_MASK = 0x003ffffffffffc00ull;
inline constexpr uint64_t PTE_KEEP_MASK = 0xffc00000000003ffull;
inline constexpr unsigned PTE_PPN_SHIFT = 10;
inline constexpr uint64_t PPN_LIMIT = 1ull << 44;  // frame numbers are 44 bits wide

inline constexpr uint64_t PAGE_SIZE = 0x1000;      // 4 KiB page, a leaf in lv2
inline constexpr uint64_t HUGE_PAGE_SIZE = 0x200000;  // 2 MiB page, a leaf in lv1
inline constexpr unsigned PAGE_SHIFT = 12;

// Physical address <-> leaf frame number.
constexpr uint64_t PA2PPN(uint64_t pa) { return pa >> PAGE_SHIFT; }
constexpr uint64_t PPN2PA(uint64_t ppn) { return ppn << PAGE_SHIFT; }

struct PageTableEntry {
  uint64_t raw = 0;

  constexpr uint8_t attr_bits() const { return static_cast<uint8_t>(raw & 0xff); }
  constexpr PTEAttribute attr() const { return PTEAttribute(attr_bits()); }
  constexpr uint64_t ppn() const { return (raw & PTE_PPN_MASK) >> PTE_PPN_SHIFT; }

  // Replaces the frame number (limited to 44 bits), keeping every other bit.
  constexpr void set_ppn(uint64_t frame) {
    raw = (raw & PTE_KEEP_MASK) | ((frame << PTE_PPN_SHIFT) & PTE_PPN_MASK);
  }
  // Replaces the flag byte only.
  constexpr void set_attr(const PTEAttribute& a) { raw = (raw & ~0xffull) | a.bits; }
  constexpr void set_flag(uint8_t flag) { raw |= flag; }
  constexpr void clear_flag(uint8_t flag) { raw &= ~static_cast<uint64_t>(flag); }

  constexpr bool is_valid() const { return (raw & PTE_V) != 0; }
  constexpr bool is_table() const { return (raw & PTE_TABLE_MASK) == PTE_V; }
  // Valid and not a table pointer: v set and any of r, w, x (tested without
  // a branch).
  constexpr bool is_leaf() const {
    return ((raw & PTE_V) & uint64_t{(raw & (PTE_R | PTE_W | PTE_X)) != 0}) != 0;
  }
};

// ---- Levels, processes and the virtual-address decomposition ----------------

// A table has three levels, lv0, lv1 and lv2; a run has three process tables.
inline constexpr int NUM_LEVELS = 3;
inline constexpr int NUM_PROCS = 3;
enum Level : int { LV0 = 0, LV1 = 1, LV2 = 2 };
static_assert(NUM_LEVELS == LV2 + 1);

inline constexpr int LV0_ENTRIES = 1;
inline constexpr int LV1_ENTRIES = 4;
inline constexpr int LV2_ENTRIES = 2048;
inline constexpr int BLOCK_ENTRIES = 512;  // lv2 entries owned by one lv1 entry

// Indices into lv0, lv1 and lv2 (bits 39-63 of va take no part).
constexpr uint64_t VA_I0(uint64_t va) { return (va >> 30) & 0x1ff; }
constexpr uint64_t VA_I1(uint64_t va) { return (va >> 21) & 0x3ffff; }
constexpr uint64_t VA_I2(uint64_t va) { return (va >> 12) & 0x7ffffff; }
constexpr uint64_t PAGE_OFFSET(uint64_t va) { return va & 0xfff; }
constexpr uint64_t HUGE_OFFSET(uint64_t va) { return va & 0x1fffff; }

// The modelled space: va bits 23-38 zero, so i0 is 0 and i1 at most 3.
inline constexpr uint64_t MODEL_MASK = 0x7fffff;
constexpr bool va_in_model(uint64_t va) { return (va & 0x7fff800000ull) == 0; }

// ---- Accesses ----------------------------------------------------------------

// Error bits of an access whose permission is missing.
inline constexpr int32_t ACCESS_ERR_READ = 2;
inline constexpr int32_t ACCESS_ERR_WRITE = 4;
inline constexpr int32_t ACCESS_ERR_EXEC = 8;
inline constexpr int32_t ACCESS_ERR_USER = 16;

struct MemAccessReq {
  bool is_read = false;
  bool is_write = false;
  bool is_exec = false;
  bool is_user = false;
};

// OR of the error bits of every requested kind whose permission is clear.
int32_t access_error(const MemAccessReq& req, const PTEAttribute& attr);

// ---- Rules ------------------------------------------------------------------

// All ones for a leaf, zero for any other entry.
constexpr uint64_t leaf_mask(PageTableEntry e) { return 0 - uint64_t{e.is_leaf()}; }
// What a summary counts of an entry: a leaf's whole value, zero otherwise.
constexpr uint64_t leaf_bits(PageTableEntry e) { return e.raw & leaf_mask(e); }

// The checksum rule: a level's checksum is the XOR over its leaves of each
// leaf's value shifted left by its index mod 10 (bits past bit 63 lost).
// checksum_term gives the term of counted bits (leaf_bits) at an index whose
// shift is shift; a term is added and removed by the same XOR, so the term
// of the XOR of two entries' bits moves a checksum from one to the other.
constexpr unsigned checksum_shift(uint64_t index) { return static_cast<unsigned>(index % 10); }
constexpr uint64_t checksum_term(uint64_t counted, unsigned shift) { return counted << shift; }

// An entry a reclaim pass (swap_out_all) evicts: v set, a clear.
constexpr bool evictable(PageTableEntry e) { return (e.raw & (PTE_V | PTE_A)) == PTE_V; }

// The walk's check of an lv2 entry for an access that needs the flags need:
// it passes when v and every needed flag are set.  The entry is tested for v
// only, not for being a leaf: a valid entry with r, w and x all clear is
// translated like one.
constexpr bool lv2_passes(uint8_t need, PageTableEntry e2) {
  return (~e2.raw & (uint64_t{need} | PTE_V)) == 0;
}
// The check's status: 0 when it passes, -1 when the entry is not valid,
// otherwise minus the needed flags it lacks.
constexpr int32_t lv2_result(uint8_t need, PageTableEntry e2) {
  return e2.is_valid() ? -(need & ~e2.attr_bits()) : -1;
}
// A huge page's check at lv1: only the flags (the walk reached it through a
// valid lv1 entry).
constexpr int32_t huge_result(uint8_t need, PageTableEntry e1) {
  return -(need & ~e1.attr_bits());
}

// The two statements of the lv2 check agree on every flag byte and need.
constexpr bool lv2_check_agrees() {
  for (unsigned bits = 0; bits < 256; ++bits) {
    for (unsigned need = 0; need < 32; need += 2) {
      const PageTableEntry e{0x1000 | bits};
      const uint8_t n = static_cast<uint8_t>(need);
      if (lv2_passes(n, e) != (lv2_result(n, e) == 0)) return false;
    }
  }
  return true;
}
static_assert(lv2_check_agrees());

}  // namespace ptsim
