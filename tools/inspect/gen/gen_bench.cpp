// ptsim-inspect gen: the benchmark's profiles.
//
//   mix     a realistic mix, as an operating system replaying its own
//           activity would produce it: 4 KiB pages mapped into free slots,
//           accessed (a swapped-out page is swapped in first), swapped out
//           and in, unmapped and re-protected; reclaim passes now and then;
//           huge pages mapped, accessed, swapped, split and promoted back; a
//           region shared by all three processes handled with pid -1;
//   access  tables filled with runs of pages up front, then mostly accesses
//           of 1 byte to 64 KiB over mapped ranges (many pages, much trace);
//   empty   cheap requests (single-page accesses, swaps, attribute updates,
//           remaps, a rare reclaim pass) on 64 pages per process;
//   full    every lv2 entry of every process mapped (and read once, so that
//           reclaim leaves it alone), then the very same cheap requests.
//
// Each request is carried out on ptsim's own tables as it is written (see
// LineSink), so the profiles always know which pages are mapped, swapped
// out or split, and choose requests that succeed.  A few requests (about
// one in a hundred in mix, fewer elsewhere) fail on purpose, as a real
// replay would contain some faults.  No decision is made in floating point.
//
// Every virtual address lies in the modelled 8 MiB, and every access ends
// inside it; physical addresses lie in the first GiB: shared pages at 1 MiB,
// private 4 KiB frames between 4 MiB and 512 MiB, huge pages 2 MiB-aligned
// between 512 MiB and 1 GiB.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gen/bench.h"

namespace ptsim::inspect::gen {

using namespace bench;

namespace {

// ---- Cheap requests on nearly empty or full tables ------------------------------

// Both variants work on the same 64 pages per process (16 in each block),
// which start out identical: mapped at the same frames with the same
// permissions and read once.  Every choice below looks only at those
// pages, so after their set-up both variants get the same request lines.
class Cheap {
 public:
  Cheap(Writer& w, uint64_t seed) : w_(w), rng_(seed ^ 0x636865617021ull) {
    for (unsigned b = 0; b < kBlocks; ++b) {
      for (unsigned k = 0; k < 16; ++k) hot_.push_back(b * kBlockPages + k * 32 + 5);
    }
  }

  void setup(bool full) {
    for (int pid = 0; pid < kProcs; ++pid) {
      if (full) {
        for (unsigned v = 0; v < kPages; ++v) map_fixed(pid, v);
      } else {
        for (unsigned v : hot_) map_fixed(pid, v);
      }
    }
    Access rd;
    rd.rd = true;
    for (int pid = 0; pid < kProcs; ++pid) {
      if (full) {
        for (unsigned b = 0; b < kBlocks; ++b) w_.access(pid, rd, block_va(b), kHugeSize - 1);
      } else {
        for (unsigned v : hot_) w_.access(pid, rd, page_va(v), 0);
      }
    }
  }

  void step() {
    const int pid = rng_.per_mille(50) ? -1 : static_cast<int>(rng_.ubelow(3));
    const unsigned v = hot_[rng_.ubelow(static_cast<unsigned>(hot_.size()))];
    const uint64_t va = page_va(v);
    const unsigned r = rng_.ubelow(1000);
    if (r < 200) {
      // Swap the page out, or back in where it is out.
      if (every(pid, [&](int p) { return is_valid(pte(p, v)); })) {
        w_.swap_out(pid, kPageSize, va);
      } else {
        swap_in_where_out(pid, v);
      }
    } else if (r < 300) {
      w_.update(pid, kPageSize, va, perm_from(rng_.ubelow(100)));
    } else if (r < 400) {
      const uint64_t pa = 0x4000000 + (rng_.below(0x4000) << 12);
      const uint8_t perm = perm_from(rng_.ubelow(100));
      w_.unmap(pid, kPageSize, va);
      w_.map(pid, kPageSize, va, pa, perm);
    } else if (r < 999) {
      swap_in_where_out(pid, v);
      uint8_t common = kPermMask;
      for (int p = 0; p < kProcs; ++p) {
        if (pid < 0 || p == pid) common &= attr_of(pte(p, v));
      }
      Access k;
      k.us = (common & kU) != 0;
      const unsigned kind = rng_.ubelow(10);
      if ((common & kX) != 0 && kind < 3) {
        k.ex = true;
      } else if ((common & kW) != 0 && kind >= 7) {
        k.wr = true;
      } else {
        k.rd = true;
      }
      const uint64_t len = 1 + rng_.below(64);
      w_.access(pid, k, va + rng_.below(kPageSize - len), len);
    } else {
      const unsigned who = rng_.ubelow(4);
      w_.reclaim(who == 3 ? -1 : static_cast<int>(who));
    }
  }

 private:
  // The permissions of page vpn in the set-up, and of a page re-protected
  // or remapped by a draw r in [0, 100).
  static uint8_t perm_from(unsigned r) {
    return r < 60 ? kData : r < 80 ? kText : r < 92 ? kRodata : kKernel;
  }
  static uint8_t fixed_perm(unsigned vpn) { return perm_from((vpn * 37u + 11u) % 100u); }

  void map_fixed(int pid, unsigned vpn) {
    const uint64_t frame = 0x1000 + static_cast<uint64_t>(pid) * kPages + vpn;
    w_.map(pid, kPageSize, page_va(vpn), frame << 12, fixed_perm(vpn));
  }

  static uint64_t pte(int pid, unsigned vpn) { return lv2_raw(pid, vpn); }

  template <typename Pred>
  static bool every(int pid, Pred pred) {
    for (int p = 0; p < kProcs; ++p) {
      if ((pid < 0 || p == pid) && !pred(p)) return false;
    }
    return true;
  }

  // One swap-in request when the page is out in every selected process,
  // otherwise one for each process where it is out.
  void swap_in_where_out(int pid, unsigned v) {
    if (every(pid, [&](int p) { return !is_valid(pte(p, v)); })) {
      w_.swap_in(pid, kPageSize, page_va(v));
      return;
    }
    for (int p = 0; p < kProcs; ++p) {
      if ((pid < 0 || p == pid) && !is_valid(pte(p, v))) w_.swap_in(p, kPageSize, page_va(v));
    }
  }

  Writer& w_;
  Rng rng_;
  std::vector<unsigned> hot_;
};

// The cheap requests, after the set-up of empty or full tables.
void run_cheap(LineSink& sink, uint64_t seed, bool full) {
  Writer w(sink);
  Cheap cheap(w, seed);
  cheap.setup(full);
  while (w.room()) cheap.step();
}

}  // namespace

void write_mix(LineSink& sink, uint64_t seed) { run_os(sink, seed, false); }
void write_access(LineSink& sink, uint64_t seed) { run_os(sink, seed, true); }
void write_empty(LineSink& sink, uint64_t seed) { run_cheap(sink, seed, false); }
void write_full(LineSink& sink, uint64_t seed) { run_cheap(sink, seed, true); }

}  // namespace ptsim::inspect::gen
