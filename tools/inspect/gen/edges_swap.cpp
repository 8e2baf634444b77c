// The edges profile's swap aims: swap_in's refusals and its round trip
// with swap_out, swap_out's corners, and the reclaim pass of swap_out_all.
#include <cstdint>

#include "gen/edges.h"

namespace ptsim::inspect::gen::edges {

void Edges::swap_in_326() {
  const int pid = pick_pid();
  const unsigned b = pick_block();
  for (int p = first(pid); p <= last(pid); ++p) ensure_lv1_valid(p, b);
  aim("swap_in-326");
  swap_in(pid, k2m, va_in_block(b));
}

void Edges::swap_in_337() {
  const int pid = pick_pid();
  const unsigned i = pick_page();
  for (int p = first(pid); p <= last(pid); ++p) ensure_lv1_invalid(p, i / kBlockPages);
  aim("swap_in-337");
  swap_in(pid, k4k, va_in(i));
}

void Edges::swap_in_342() {
  const int pid = pick_pid();
  const unsigned i = pick_page();
  for (int p = first(pid); p <= last(pid); ++p) ensure_page(p, i);
  aim("swap_in-342");
  swap_in(pid, k4k, va_in(i));
}

// swap_out then swap_in of the same page restores its entry.
void Edges::swap_in_back() {
  const int p = static_cast<int>(rng_.ubelow(3));
  const unsigned i = pick_page();
  ensure_swapped(p, i);
  aim("swap_in-4k-ok");
  swap_in(p, k4k, va_in(i));
  aim("access-4k-ok");
  const uint8_t kinds = allowed_kinds(lv2(p, i).attr_bits());
  const uint64_t va = page_va(i) + rng_.below(k4k - 0x40);
  access(p, rng_.below(0x40), va, kinds);
}

// A swap-in of a slot never mapped leaves the value 1: valid, r, w, x
// clear.  A walk tests it for v only.
void Edges::swap_in_empty() {
  const int p = static_cast<int>(rng_.ubelow(3));
  const unsigned i = pick_page();
  ensure_slot_free(p, i);
  aim("swap_in-never-mapped");
  swap_in(p, k4k, va_in(i));
  const uint64_t va = page_va(i) + rng_.below(k4k - 0x10);
  aim("access-4k-denied");
  const auto kinds = static_cast<uint8_t>((1 + rng_.ubelow(15)) << 1);
  access(p, rng_.below(0x10), va, kinds);
  aim("access-entry-without-rwx");
  access(p, rng_.below(0x10), va, 0);
}

// A huge swap-in of an entry that v alone does not make a leaf.
void Edges::swap_in_huge_not_leaf() {
  const int p = static_cast<int>(rng_.ubelow(3));
  const unsigned b = pick_block();
  ensure_lv0(p, b);
  ensure_lv1_zero(p, b);
  aim("swap_in-huge-not-leaf");
  swap_in(p, k2m, va_in_block(b));
}

void Edges::swap_out_corners() {
  const int p = static_cast<int>(rng_.ubelow(3));
  const unsigned i = pick_page();
  const unsigned b = i / kBlockPages;
  switch (rng_.ubelow(5)) {
    case 0:
      ensure_huge(p, b);
      aim("swap_out-4k-in-huge");
      swap_out(p, k4k, va_in(i));
      break;
    case 1:
      ensure_table(p, b);
      aim("swap_out-huge-over-table");
      swap_out(p, k2m, va_in_block(b));
      break;
    case 2:
      ensure_table(p, b);
      if (lv2(p, i).is_valid()) swap_out(p, k4k, va_in(i));
      aim("swap_out-4k-invalid");
      swap_out(p, k4k, va_in(i));
      break;
    case 3: {
      const int pid = pick_pid();
      for (int q = first(pid); q <= last(pid); ++q) ensure_lv1_invalid(q, b);
      aim("swap_out-invalid-lv1");
      const uint64_t va = va_in(i);
      swap_out(pid, rng_.per_mille(500) ? k4k : k2m, va);
      break;
    }
    default:
      // Process 0 swaps out, 1 fails silently, 2 fails with a message
      // that leaves the trace hexadecimal for the trailer.
      ensure_page(0, i);
      ensure_huge(1, b);
      ensure_lv1_invalid(2, b);
      aim("trailer-hex-sum");
      swap_out(-1, k4k, va_in(i));
  }
}

// A write sets d, not a: the next reclaim pass still evicts the page.
void Edges::reclaim_written() {
  const int p = static_cast<int>(rng_.ubelow(3));
  const unsigned i = pick_page();
  ensure_page(p, i);
  const uint8_t perm = static_cast<uint8_t>(kR | kW | (rng_.per_mille(500) ? kU : 0));
  update(p, k4k, va_in(i), perm);  // a and d clear
  uint64_t va = page_va(i) + rng_.below(k4k - 0x40);
  access(p, rng_.below(0x40), va, static_cast<uint8_t>(kW | (perm & kU)));
  aim("swap_out_all-evicts-dirty");
  reclaim(rng_.per_mille(300) ? -1 : p);
  aim("access-invalid-lv2");
  va = page_va(i) + rng_.below(k4k - 0x40);
  access(p, rng_.below(0x40), va, kR);
}

void Edges::reclaim_plain() {
  aim("swap_out_all-evicts");
  reclaim(pick_pid());
}

}  // namespace ptsim::inspect::gen::edges
