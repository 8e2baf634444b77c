// The edges profile's access aims: permission checks passed and failed,
// invalid entries, ranges ending on page and block boundaries, and huge
// and top frames.
#include <cstdint>

#include "gen/edges.h"

namespace ptsim::inspect::gen::edges {

void Edges::access_ok() {
  const int pid = pick_pid();
  const unsigned b = pick_block();
  const bool huge = rng_.per_mille(400);
  const unsigned i = pick_page(b);
  uint8_t common = 0xff;
  for (int p = first(pid); p <= last(pid); ++p) {
    if (huge) {
      ensure_huge(p, b);
      common &= lv1(p, b).attr_bits();
    } else {
      ensure_page(p, i);
      common &= lv2(p, i).attr_bits();
    }
  }
  aim(huge ? "access-huge-ok" : "access-4k-ok");
  const uint8_t kinds = allowed_kinds(common);
  const uint64_t va = page_va(i) + rng_.below(k4k - 0x80);
  access(pid, rng_.below(0x80), va, kinds);
}

// A permission check that fails: the page lacks some of the kinds asked.
void Edges::access_denied() {
  const int p = static_cast<int>(rng_.ubelow(3));
  const unsigned b = pick_block();
  const bool huge = rng_.per_mille(400);
  const unsigned i = pick_page(b);
  const uint8_t kinds = static_cast<uint8_t>((1 + rng_.ubelow(15)) << 1);
  // The page lacks one of the asked kinds and stays a leaf.
  uint8_t drop = kR;
  while ((kinds & drop) == 0) drop = static_cast<uint8_t>(drop << 1);
  for (unsigned skip = rng_.ubelow(4); skip > 0; --skip) {
    uint8_t next = static_cast<uint8_t>(drop << 1);
    while (next <= kU && (kinds & next) == 0) next = static_cast<uint8_t>(next << 1);
    if (next <= kU) drop = next;
  }
  uint8_t perm = static_cast<uint8_t>(pick_perm() & ~drop);
  if ((perm & kRwx) == 0) perm |= drop == kR ? kW : kR;
  if (huge) {
    ensure_huge(p, b);
    update(p, k2m, va_in_block(b), perm);
  } else {
    ensure_page(p, i);
    update(p, k4k, va_in(i), perm);
  }
  aim(huge ? "access-huge-denied" : "access-4k-denied");
  const uint64_t va = page_va(i) + rng_.below(k4k);
  access_clamped(p, rng_.below(0x40), va, kinds);
}

void Edges::access_invalid() {
  const int pid = pick_pid();
  const unsigned i = pick_page();
  if (rng_.per_mille(500)) {
    for (int p = first(pid); p <= last(pid); ++p) ensure_lv1_invalid(p, i / kBlockPages);
    aim("access-invalid-lv1");
  } else {
    for (int p = first(pid); p <= last(pid); ++p) {
      if (rng_.per_mille(500)) {
        ensure_slot_free(p, i);
      } else {
        ensure_swapped(p, i);
      }
    }
    aim("access-invalid-lv2");
  }
  const uint64_t va = page_va(i) + rng_.below(k4k - 0x20);
  access(pid, rng_.below(0x20), va, kR);
}

// An access whose range ends on, just before or just past a page or a
// block boundary; the page at the end is walked too, and is mapped or not.
void Edges::access_range() {
  const int p = static_cast<int>(rng_.ubelow(3));
  const bool block = rng_.per_mille(400);
  const uint64_t boundary =
      block ? block_va(1 + rng_.ubelow(kBlocks - 1)) : page_va(1 + rng_.ubelow(2047));
  const unsigned shape = rng_.ubelow(3);  // 0 on, 1 just past, 2 just before
  const uint64_t end = shape == 0 ? boundary : shape == 1 ? boundary + 1 : boundary - 1;
  const uint64_t size = 1 + rng_.below(3 * k4k - 2);
  const uint64_t va = end > size ? end - size : 0;
  const unsigned first_page = static_cast<unsigned>(va / k4k);
  const unsigned last_page = static_cast<unsigned>(end / k4k);  // walked last
  const bool last_mapped = rng_.per_mille(500);
  uint8_t common = 0xff;
  for (unsigned i = first_page; i <= last_page; ++i) {
    if (i == last_page && !last_mapped && i != first_page) {
      // A page that starts a block can be cut off at lv1 as well.
      if (i % kBlockPages != 0 || rng_.per_mille(300)) {
        ensure_slot_free(p, i);
      } else {
        ensure_lv1_invalid(p, i / kBlockPages);
      }
    } else {
      ensure_page(p, i);
      common &= lv2(p, i).attr_bits();
    }
  }
  static const char* const kNames[2][3] = {
      {"access-end-on-page", "access-end-past-page",
       "access-end-before-page"},
      {"access-end-on-block", "access-end-past-block",
       "access-end-before-block"}};
  aim(kNames[block][shape]);
  access(p, end - va, va, allowed_kinds(common));
  if (rng_.per_mille(150)) {
    // The model's very last byte, and the size 0 that walks one page.
    const unsigned top = LV2_ENTRIES - 1;
    ensure_page(p, top);
    aim("access-model-end");
    const uint64_t from = page_va(top) + rng_.below(k4k);
    access(p, MODEL_MASK - from, from, allowed_kinds(lv2(p, top).attr_bits()));
  }
  if (rng_.per_mille(300)) {
    aim("access-size-0");
    const uint8_t kinds = allowed_kinds(lv2(p, first_page).attr_bits());
    access(p, 0, page_va(first_page) + (rng_.per_mille(500) ? 0 : rng_.below(k4k)), kinds);
  }
}

// A huge page's frame with low bits set, met by va bits 12-20: the two are
// OR-ed, not added.
void Edges::access_huge_or() {
  const int p = static_cast<int>(rng_.ubelow(3));
  const unsigned b = pick_block();
  const uint64_t block_frame = (1 + rng_.below(0x7fe)) * kBlockPages;
  const uint64_t frame = block_frame + 1 + rng_.below(kBlockPages - 1);
  const uint8_t perm = pick_perm();
  map(p, k2m, va_in_block(b), frame << 12, perm);
  // Page k within the block shares at least one bit with the frame's low 9.
  const uint64_t low = frame % kBlockPages;
  uint64_t k = rng_.below(kBlockPages);
  k |= uint64_t{1} << __builtin_ctzll(low);
  aim("access-huge-frame-bits");
  const uint8_t kinds = allowed_kinds(perm);
  const uint64_t va = block_va(b) + k * k4k + rng_.below(k4k - 0x40);
  access(p, rng_.below(0x40), va, kinds);
}

// A page at the last 44-bit frame.
void Edges::access_top_frame() {
  const int p = static_cast<int>(rng_.ubelow(3));
  const unsigned i = pick_page();
  const uint8_t perm = pick_perm();
  ensure_slot_free(p, i);
  const uint64_t pa = (kTopFrame << 12) | rng_.below(k4k);
  map(p, k4k, va_in(i), pa, perm);
  aim("access-top-frame");
  const uint8_t kinds = allowed_kinds(perm);
  const uint64_t va = page_va(i) + rng_.below(k4k - 0x40);
  access(p, rng_.below(0x40), va, kinds);
}

}  // namespace ptsim::inspect::gen::edges
