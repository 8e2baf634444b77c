// The edges profile's map, unmap and update_attribute aims: the occupied,
// swapped-out and frame-0 slots, sizes over the other kind of lv1 entry.
#include <cstdint>

#include "gen/edges.h"

namespace ptsim::inspect::gen::edges {

void Edges::map_mapped() {
  const int p = static_cast<int>(rng_.ubelow(3));
  const unsigned i = pick_page();
  ensure_framed(p, i);
  aim("map-4k-fail");
  const uint8_t perm = pick_perm();
  const uint64_t pa = pick_pa();
  map(p, k4k, va_in(i), pa, perm);
}

// Mapped in processes 0 and 1, free in 2: the pid -1 map fails twice.
void Edges::map_all_two() {
  const unsigned i = pick_page();
  for (int p = 0; p < 2; ++p) {
    ensure_page(p, i);
    if (lv2(p, i).ppn() == 0) {
      const uint64_t pa = (0x100 + rng_.below(0xfff00)) << 12;
      map(p, k4k, va_in(i), pa, kR);
    }
  }
  ensure_slot_free(2, i);
  aim("map-4k-fail");
  const uint8_t perm = pick_perm();
  const uint64_t pa = pick_pa();
  map(-1, k4k, va_in(i), pa, perm);
}

// Frame 0 counts as free: mapping over it succeeds.
void Edges::map_frame_0() {
  const int p = static_cast<int>(rng_.ubelow(3));
  const unsigned i = pick_page();
  ensure_slot_free(p, i);
  const uint8_t perm = pick_perm();
  const uint64_t pa = rng_.below(k4k);
  map(p, k4k, va_in(i), pa, perm);
  // The trace writes physical address 0 as 0x0, the result file as 0.
  aim("access-pa-0");
  const uint8_t kinds = allowed_kinds(perm);
  access(p, rng_.below(0x10), page_va(i), kinds);
  aim("map-over-frame-0");
  const uint8_t perm_over = pick_perm();
  const uint64_t pa_over = pick_pa();
  map(p, k4k, va_in(i), pa_over, perm_over);
}

// A swapped-out page keeps its frame, so the slot is not free.
void Edges::map_swapped() {
  const int p = static_cast<int>(rng_.ubelow(3));
  const unsigned i = pick_page();
  ensure_swapped(p, i);
  aim("map-onto-swapped-out");
  const uint8_t perm = pick_perm();
  const uint64_t pa = pick_pa();
  map(p, k4k, va_in(i), pa, perm);
}

// A huge map over a table pointer, and a 4 KiB map over a huge page.
void Edges::map_huge_over() {
  const int p = static_cast<int>(rng_.ubelow(3));
  const unsigned b = pick_block();
  if (rng_.per_mille(500)) {
    ensure_page(p, pick_page(b));
    aim("map-huge-over-table");
    const uint8_t perm = pick_perm();
    const uint64_t frame = pick_huge_frame();
    map(p, k2m, va_in_block(b), frame << 12, perm);
  } else {
    ensure_huge(p, b);
    aim("map-4k-over-huge");
    const uint8_t perm = pick_perm();
    const uint64_t pa = pick_pa();
    map(p, k4k, va_in(pick_page(b)), pa, perm);
  }
}

void Edges::unmap_corners() {
  const int pid = rng_.per_mille(300) ? -1 : pick_pid();
  const unsigned i = pick_page();
  const unsigned b = i / kBlockPages;
  switch (rng_.ubelow(4)) {
    case 0:
      for (int p = first(pid); p <= last(pid); ++p) ensure_slot_free(p, i);
      aim("unmap-4k-fail");
      unmap(pid, k4k, va_in(i));
      break;
    case 1:
      for (int p = first(pid); p <= last(pid); ++p) ensure_swapped(p, i);
      aim("unmap-swapped-out");
      unmap(pid, k4k, va_in(i));
      break;
    case 2:
      for (int p = first(pid); p <= last(pid); ++p) ensure_table(p, b);
      aim("unmap-huge-over-table");
      unmap(pid, k2m, va_in_block(b));
      break;
    default:
      for (int p = first(pid); p <= last(pid); ++p) ensure_huge(p, b);
      aim("unmap-huge-ok");
      unmap(pid, k2m, va_in_block(b));
  }
}

void Edges::update_corners() {
  const int p = static_cast<int>(rng_.ubelow(3));
  const unsigned i = pick_page();
  const unsigned b = i / kBlockPages;
  switch (rng_.ubelow(5)) {
    case 0: {
      if (lv2(p, i).raw != 0) unmap(p, k4k, va_in(i));
      aim("update_attribute-never-mapped-4k");
      const uint8_t perm = pick_perm();
      update(p, k4k, va_in(i), perm);
      break;
    }
    case 1: {
      ensure_lv1_zero(p, b);
      aim("update_attribute-never-mapped-huge");
      const uint8_t perm = pick_perm();
      update(p, k2m, va_in_block(b), perm);
      aim("access-huge-ok");
      const uint8_t kinds = allowed_kinds(lv1(p, b).attr_bits());
      const uint64_t va = page_va(i) + rng_.below(k4k - 0x40);
      access(p, rng_.below(0x40), va, kinds);
      break;
    }
    case 2: {
      ensure_swapped(p, i);
      aim("update_attribute-swapped-out");
      const uint8_t perm = pick_perm();
      update(p, k4k, va_in(i), perm);
      break;
    }
    case 3: {
      // r, w and x clear: v (and u) only, the shape of a table pointer.
      ensure_page(p, i);
      const uint8_t perm = rng_.per_mille(500) ? kU : 0;
      aim("update_attribute-no-rwx");
      update(p, k4k, va_in(i), perm);
      aim("access-entry-without-rwx");
      const auto kinds = static_cast<uint8_t>(rng_.ubelow(16) << 1);
      const uint64_t va = page_va(i) + rng_.below(k4k - 0x20);
      access(p, rng_.below(0x20), va, kinds);
      break;
    }
    default: {
      ensure_huge(p, b);
      aim("update_attribute-huge-ok");
      const uint8_t perm = pick_perm();
      update(p, k2m, va_in_block(b), perm);
    }
  }
}

}  // namespace ptsim::inspect::gen::edges
