// The edges profile's driver: the corners of fresh tables first, then
// steps drawn from the aim table (edges.h) until the file is full, and the
// stop lines of a stopping file.
#include <cstdint>
#include <string>

#include "gen/edges.h"

namespace ptsim::inspect::gen {

namespace {

// Sizes every maintenance operation refuses (splitting refuses 0x200000 as
// well, promotion 0x1000).
constexpr uint64_t kBadPageSizes[] = {0,       1,        0xfff,    0x1001,   0x2000,
                                      0x1fffff, 0x200001, 0x400000, 0x100000000,
                                      ~uint64_t{0}};

// Request lines of a stopping file's end: the size error or plain request,
// the map, the stopping line and the two lines after it.
constexpr uint64_t kStopTail = 5;

}  // namespace

EdgesStop edges_stop(uint64_t seed, uint64_t lines) {
  EdgesStop s;
  if (seed % 3 != 2 || lines < kStopTail) return s;
  // Over each four stopping seeds, every base with either sign.
  const uint64_t k = seed / 3;
  s.stops = true;
  s.hex = k % 2 == 0;
  s.negative = ((k % 2) ^ ((k / 2) % 2)) != 0;
  return s;
}

namespace edges {

Edges::Edges(LineSink& sink, uint64_t seed)
    : sink_(sink),
      rng_(seed ^ 0x6564676573ull),
      style_(rng_),
      stop_(edges_stop(seed, sink.limit())) {}

void Edges::run() {
  const uint64_t total = sink_.limit();
  if (stop_.stops) sink_.set_limit(total - kStopTail);
  prologue();
  while (sink_.room()) step();
  if (stop_.stops) {
    sink_.set_limit(total);
    stop_run();
  }
}

// The corners that need a process whose lv0 was never set: only a map
// sets it, so they come first.  Process 0 stays fresh longest, so that
// its messages switch the trace to hexadecimal before processes 1 and 2
// are refused in the same request.
void Edges::prologue() {
  sink_.skipped("# edges: first the corners of fresh tables, whose lv0 no map has set yet");
  const unsigned i = pick_page();
  aim("swap_in-invalid-lv0");
  uint64_t va = va_in(i);
  swap_in(-1, rng_.per_mille(500) ? k4k : k2m, va);
  aim("access-invalid-lv0");
  va = page_va(i) + rng_.below(k4k);
  access_clamped(-1, rng_.below(0x2000), va, kR);
  aim("swap_out-invalid-lv0");
  va = va_in(i);
  swap_out(-1, rng_.per_mille(500) ? k4k : k2m, va);
  aim("update_attribute-never-mapped-4k");
  const uint8_t perm = pick_perm();
  update(2, k4k, va_in(pick_page()), perm);
  aim("split-no-lv0");
  split(1, k4k, va_in_block(3));
  aim("promote-442-later-block");
  promote(1, k2m, va_in_block(3));
  aim("promote-442");
  promote(0, k2m, va_in_block(rng_.ubelow(3)));
  aim("op-swap_out_all-all");
  reclaim(-1);
  aim("op-split_all-all");
  split_all(-1, k4k);
  aim("op-promote_all-all");
  promote_all(-1, k2m);

  // Processes 1 and 2 get a page at i0 in block 0, process 1 a huge page
  // in block 1; block 2 stays empty everywhere.
  const unsigned i0 = pick_page(0);
  for (int p = 1; p <= 2; ++p) {
    const uint8_t perm_i0 = pick_perm();
    const uint64_t pa = (0x100 + rng_.below(0xfff00)) << 12;
    map(p, k4k, va_in(i0), pa, perm_i0);
  }
  ensure_lv1_zero(2, 1);
  const uint8_t perm_huge = pick_perm();
  const uint64_t frame = pick_huge_frame();
  map(1, k2m, va_in_block(1), frame << 12, perm_huge);
  aim("swap_in-326-hex");
  swap_in(-1, k2m, va_in_block(1));
  aim("swap_in-337-hex");
  swap_in(-1, k4k, va_in(pick_page(2)));
  aim("swap_in-342-hex");
  swap_in(-1, k4k, va_in(i0));
  aim("trailer-hex-sum");
  swap_out(-1, k4k, va_in(i0));
  aim("op-macc-all");
  va = page_va(i0) + rng_.below(0xf00);
  access(-1, rng_.below(0x100), va, kR);
}

void Edges::step() {
  unsigned r = rng_.ubelow(1000);
  for (const Aim& a : kAims) {
    // A file whose stopping messages are decimal has no size error.
    if (r < a.weight && a.run == &Edges::size_error && stop_.stops && !stop_.hex) break;
    if (r < a.weight) return (this->*a.run)();
    r -= a.weight;
  }
  plain();
}

// The end of a file that stops the run: the diagnostics left in the base
// the first comment names, the trace left hexadecimal (a 4 KiB map traces
// its lv0 entry in hexadecimal whatever it finds), then an op_type
// outside 0-10 and two requests that ptsim never reads.
void Edges::stop_run() {
  if (stop_.hex) {
    size_error();
  } else {
    plain();
  }
  aim("header-dec-after-hex");
  const uint8_t perm = pick_perm();
  const uint64_t pa = pick_pa();
  const uint64_t va = va_in(pick_page());
  map(pick_pid(), k4k, va, pa, perm);
  static const int kAbove[] = {11, 12, 15, 16, 26, 100, 255, 4096, 2147483647};
  static const int kBelow[] = {-1, -2, -10, -16, -255, -2147483647 - 1};
  const int op = stop_.negative ? rng_.pick(kBelow) : rng_.pick(kAbove);
  aim(stop_.hex ? "unsupported-op_type-hex" : "unsupported-op_type-dec");
  // No arguments are read: any fields after the op_type are ignored.
  const int pid = pick_pid();
  if (rng_.per_mille(300)) {
    sink_.stop(req_line(pid, op, {hx(k4k), hx(va_in(pick_page()))}));
  } else {
    sink_.stop(req_line(pid, op, {}));
  }
  sink_.skipped("# not read: ptsim stops at the request before");
  plain();
  plain();
}

// A request of any op_type on the tables as they are, without an aim.
void Edges::plain() {
  const int pid = pick_pid();
  const unsigned i = pick_page();
  const uint64_t size = rng_.per_mille(600) ? k4k : k2m;
  switch (rng_.ubelow(11)) {
    case OP_MAP: {
      const uint8_t perm = pick_perm();
      const uint64_t pa = size == k4k ? pick_pa() : pick_huge_frame() << 12;
      map(pid, size, va_in(i), pa, perm);
      break;
    }
    case OP_SWAP_IN: swap_in(pid, size, va_in(i)); break;
    case OP_UPDATE_ATTRIBUTE: {
      const uint8_t perm = pick_perm();
      update(pid, size, va_in(i), perm);
      break;
    }
    case OP_UNMAP: unmap(pid, size, va_in(i)); break;
    case OP_SWAP_OUT: swap_out(pid, size, va_in(i)); break;
    case OP_SWAP_OUT_ALL: reclaim(pid); break;
    case OP_SPLIT: split(pid, k4k, va_in(i)); break;
    case OP_SPLIT_ALL: split_all(pid, k4k); break;
    case OP_PROMOTE: promote(pid, k2m, va_in(i)); break;
    case OP_PROMOTE_ALL: promote_all(pid, k2m); break;
    default: {
      const auto kinds = static_cast<uint8_t>(rng_.ubelow(16) << 1);
      const uint64_t va = page_va(i) + rng_.below(k4k);
      access_clamped(pid, rng_.below(0x3000), va, kinds);
    }
  }
}

void Edges::size_error() {
  const int pid = pick_pid();
  const uint64_t bad = rng_.pick(kBadPageSizes);
  const uint64_t va = va_in(pick_page());
  switch (rng_.ubelow(9)) {
    case 0: {
      aim("map-page-size");
      const uint8_t perm = pick_perm();
      map(pid, bad, va, pick_pa(), perm);
      break;
    }
    case 1: aim("swap_in-page-size"); swap_in(pid, bad, va); break;
    case 2: aim("update_attribute-page-size"); update(pid, bad, va, pick_perm()); break;
    case 3: aim("unmap-page-size"); unmap(pid, bad, va); break;
    case 4: aim("swap_out-page-size"); swap_out(pid, bad, va); break;
    case 5: aim("split-split-size"); split(pid, rng_.per_mille(500) ? k2m : bad, va); break;
    case 6: aim("split_all-split-size"); split_all(pid, rng_.per_mille(500) ? k2m : bad); break;
    case 7: aim("promote-promotion-size"); promote(pid, rng_.per_mille(500) ? k4k : bad, va); break;
    default: aim("promote_all-promotion-size"); promote_all(pid, rng_.per_mille(500) ? k4k : bad);
  }
}

}  // namespace edges

void write_edges(LineSink& sink, uint64_t seed) { edges::Edges(sink, seed).run(); }

}  // namespace ptsim::inspect::gen
