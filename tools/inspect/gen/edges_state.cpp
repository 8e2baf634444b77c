// The edges profile's choices of process, page, frame and permissions, and
// the preparations that bring a process's tables to a named state, looking
// at the tables after every request.
#include <cstdint>

#include "gen/edges.h"

namespace ptsim::inspect::gen::edges {

int Edges::pick_pid() { return rng_.per_mille(200) ? -1 : static_cast<int>(rng_.ubelow(3)); }

unsigned Edges::pick_block() { return rng_.ubelow(kBlocks); }

unsigned Edges::pick_page(unsigned b) {
  static const unsigned kEnds[] = {0, 1, 2, 255, 256, 510, 511};
  const unsigned k = rng_.per_mille(450) ? rng_.pick(kEnds) : rng_.ubelow(kBlockPages);
  return b * kBlockPages + k;
}

unsigned Edges::pick_page() { return pick_page(pick_block()); }

uint64_t Edges::va_in(unsigned i) {
  return page_va(i) + (rng_.per_mille(150) ? rng_.below(k4k) : 0);
}

uint64_t Edges::va_in_block(unsigned b) {
  return block_va(b) + (rng_.per_mille(150) ? rng_.below(k2m) : 0);
}

uint8_t Edges::pick_perm() {
  static const uint8_t kCommon[] = {kR | kW | kU, kR | kX | kU, kR | kU, kR | kW, kR,
                                    kW,           kX | kU,      kR | kW | kX | kU};
  if (rng_.per_mille(700)) return rng_.pick(kCommon);
  uint8_t p = static_cast<uint8_t>(rng_.ubelow(16) << 1);
  if ((p & kRwx) == 0) p |= kR;
  return p;
}

uint64_t Edges::pick_pa() {
  const unsigned r = rng_.ubelow(100);
  if (r < 3) return 0;
  if (r < 7) return kTopFrame << 12;
  if (r < 9) return (uint64_t{1} << 60) | ((0x100 + rng_.below(0xfff00)) << 12);
  const uint64_t pa = (0x100 + rng_.below(0xfff00)) << 12;
  return r < 20 ? pa | rng_.below(k4k) : pa;
}

uint64_t Edges::pick_huge_frame() {
  const uint64_t f = (1 + rng_.below(0x7fe)) * kBlockPages;
  return rng_.per_mille(300) ? f + 1 + rng_.below(kBlockPages - 1) : f;
}

uint64_t Edges::pick_limit_frame() { return kTopFrame - rng_.below(kBlockPages - 1); }

// Kinds an access may ask for given the flag byte it meets, so that it
// passes the permission check: one of r, w, x that the byte has (or none),
// and user when the byte has u.
uint8_t Edges::allowed_kinds(uint8_t attr) {
  uint8_t kinds = 0;
  const uint8_t have = attr & kRwx;
  if (have != 0) {
    for (;;) {
      const uint8_t k = static_cast<uint8_t>(kR << rng_.ubelow(3));
      if ((have & k) != 0) {
        kinds = k;
        break;
      }
    }
  }
  if ((attr & kU) != 0 && rng_.per_mille(800)) kinds |= kU;
  return kinds;
}

// lv0 valid: any map sets it.  The page used lies outside block `avoid`.
void Edges::ensure_lv0(int p, unsigned avoid) {
  if (lv0_valid(p)) return;
  const unsigned b = (avoid + 1 + rng_.ubelow(kBlocks - 1)) % kBlocks;
  const uint8_t perm = pick_perm();
  const uint64_t pa = pick_pa();
  map(p, k4k, va_in(pick_page(b)), pa, perm);
}

// lv1[b] a table pointer: a 4 KiB map makes it one, whether it succeeds or not.
void Edges::ensure_table(int p, unsigned b) {
  if (lv1(p, b).is_table()) return;
  const uint8_t perm = pick_perm();
  const uint64_t pa = pick_pa();
  map(p, k4k, va_in(pick_page(b)), pa, perm);
}

void Edges::ensure_huge(int p, unsigned b) {
  const PageTableEntry e = lv1(p, b);
  if (e.is_leaf()) return;
  if (!e.is_valid() && (e.attr_bits() & kRwx) != 0 && rng_.per_mille(500)) {
    swap_in(p, k2m, va_in_block(b));  // a huge page swapped out
    if (lv1(p, b).is_leaf()) return;
  }
  const uint8_t perm = pick_perm();
  const uint64_t frame = pick_huge_frame();
  map(p, k2m, va_in_block(b), frame << 12, perm);
}

void Edges::ensure_lv1_valid(int p, unsigned b) {
  if (lv1(p, b).is_valid()) return;
  if (rng_.per_mille(500)) {
    ensure_huge(p, b);
  } else {
    ensure_table(p, b);
  }
}

void Edges::ensure_lv1_invalid(int p, unsigned b) {
  ensure_lv0(p, b);
  const PageTableEntry e = lv1(p, b);
  if (!e.is_valid()) return;
  if (e.is_leaf() && rng_.per_mille(500)) {
    swap_out(p, k2m, va_in_block(b));  // v clear, the huge page kept
  } else {
    unmap(p, k2m, va_in_block(b));  // the whole entry zero
  }
}

void Edges::ensure_lv1_zero(int p, unsigned b) {
  if (lv1(p, b).raw != 0) unmap(p, k2m, va_in_block(b));
}

void Edges::ensure_page(int p, unsigned i) {
  ensure_table(p, i / kBlockPages);
  const PageTableEntry e = lv2(p, i);
  if (e.is_valid()) return;
  if (e.ppn() != 0) {
    swap_in(p, k4k, va_in(i));
  } else {
    const uint8_t perm = pick_perm();
    const uint64_t pa = pick_pa();
    map(p, k4k, va_in(i), pa, perm);
  }
}

void Edges::ensure_framed(int p, unsigned i) {
  ensure_page(p, i);
  if (lv2(p, i).ppn() == 0) {
    unmap(p, k4k, va_in(i));
    const uint8_t perm = pick_perm();
    const uint64_t pa = (0x100 + rng_.below(0xfff00)) << 12;
    map(p, k4k, va_in(i), pa, perm);
  }
}

void Edges::ensure_swapped(int p, unsigned i) {
  ensure_framed(p, i);
  swap_out(p, k4k, va_in(i));
}

void Edges::ensure_slot_free(int p, unsigned i) {
  ensure_table(p, i / kBlockPages);
  if (lv2(p, i).raw != 0) unmap(p, k4k, va_in(i));
}

// Block b: a table pointer over 512 valid leaves with consecutive frames
// and one flag byte, v plus perm: a huge page mapped and split at once.
void Edges::split_block(int p, unsigned b, uint64_t frame, uint8_t perm) {
  map(p, k2m, va_in_block(b), frame << 12, perm);
  split(p, k4k, va_in_block(b));
}

}  // namespace ptsim::inspect::gen::edges
