// ptsim-inspect gen: the benchmark's profiles mix and access, the requests
// of a simulated operating system (see gen_bench.cpp for all four).
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gen/bench.h"

namespace ptsim::inspect::gen::bench {

namespace {

// ---- The simulated operating system (mix and access) ---------------------------

// How the OS spends its requests, in thousandths; whatever is left over goes
// to accesses of private 4 KiB pages.
struct Weights {
  unsigned access_huge;
  unsigned map_unmap;
  unsigned swap_out;
  unsigned swap_in;
  unsigned update;
  unsigned shared;
  unsigned reclaim;
  unsigned huge_life;
  unsigned fault;
  unsigned mprotect;   // thousandths of the updates that change permissions;
                       // the others rewrite them, clearing accessed and dirty
  bool long_accesses;  // lengths spread evenly over 16 B .. 64 KiB in log scale
};

constexpr Weights kMixWeights = {60, 160, 40, 10, 40, 60, 1, 30, 10, 500, false};
constexpr Weights kAccessWeights = {80, 10, 40, 5, 20, 30, 1, 10, 3, 0, true};

// What the OS uses a 2 MiB block of a process for.  Blocks 0 and 1 always
// hold 4 KiB pages; blocks 2 and 3 move between the four uses.
enum class Use : uint8_t { kEmpty, kSmall, kHuge, kSplit };

// The first pages of block 0 form a region shared by all three processes
// (mapped, unmapped, swapped and re-protected only with pid -1, at the same
// frames everywhere); the rest of the space is private.
constexpr unsigned kShared = 64;

constexpr uint64_t kSharedBase = 0x100000;   // 1 MiB
constexpr uint32_t kFirstFrame = 0x400;      // 4 MiB
constexpr uint32_t kEndFrame = 0x20000;      // 512 MiB
constexpr uint64_t kHugeBase = 0x20000000;   // 512 MiB
constexpr uint32_t kHugeRegions = 256;       // up to 1 GiB

struct Proc {
  Use use[kBlocks] = {Use::kSmall, Use::kSmall, Use::kEmpty, Use::kEmpty};
  uint32_t region[kBlocks] = {};   // huge region index while kHuge or kSplit
  unsigned mapped = 0;             // private 4 KiB pages with a non-zero entry
  unsigned block_mapped[kBlocks] = {};
  unsigned target = 0;             // the number of private pages it drifts to
};

class Os {
 public:
  Os(Writer& w, Rng& rng, const Weights& wt) : w_(w), rng_(rng), wt_(wt) {
    for (uint32_t f = kFirstFrame; f < kEndFrame; ++f) free_frames_.push_back(f);
    shuffle(free_frames_);
    for (uint32_t r = 0; r < kHugeRegions; ++r) free_regions_.push_back(r);
    shuffle(free_regions_);
    proc_[0].target = 1400;
    proc_[1].target = 900;
    proc_[2].target = 500;
  }

  // Fills the tables for the access workload: the shared region, runs of
  // pages over blocks 0-2 of every process and a huge page in block 3.
  void populate() {
    for (unsigned v = 0; v < kShared; ++v) map_shared(v);
    for (int pid = 0; pid < kProcs; ++pid) {
      Proc& p = proc_[pid];
      for (unsigned b = 0; b < 3; ++b) {
        p.use[b] = Use::kSmall;
        unsigned v = b == 0 ? kShared : b * kBlockPages;
        const unsigned end = (b + 1) * kBlockPages;
        while (v < end) {
          const unsigned run = 32 + rng_.ubelow(225);
          const uint8_t perm = choose_perm();
          for (unsigned i = 0; i < run && v < end; ++i, ++v) map_private(pid, v, perm);
          v += 1 + rng_.ubelow(8);
        }
      }
      map_huge(pid, 3);
      p.target = p.mapped;
    }
  }

  void step() {
    const int pid = pick_pid();
    const unsigned r = rng_.ubelow(1000);
    unsigned edge = 0;
    bool done = false;
    if (r < (edge += wt_.access_huge)) {
      done = access_huge(pid);
    } else if (r < (edge += wt_.map_unmap)) {
      done = map_or_unmap(pid);
    } else if (r < (edge += wt_.swap_out)) {
      done = swap_out_private(pid);
    } else if (r < (edge += wt_.swap_in)) {
      done = swap_in_private(pid);
    } else if (r < (edge += wt_.update)) {
      done = update_private(pid);
    } else if (r < (edge += wt_.shared)) {
      done = shared_op();
    } else if (r < (edge += wt_.reclaim)) {
      const unsigned who = rng_.ubelow(4);
      w_.reclaim(who == 3 ? -1 : static_cast<int>(who));
      done = true;
    } else if (r < (edge += wt_.huge_life)) {
      done = huge_life(pid);
    } else if (r < (edge += wt_.fault)) {
      done = fault(pid);
    }
    if (!done) done = access_private(pid);
    if (!done) map_new_private(pid);
  }

 private:
  // ---- Helpers -----------------------------------------------------------

  template <typename T>
  void shuffle(std::vector<T>& v) {
    for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[rng_.below(i)]);
  }

  int pick_pid() {
    const unsigned r = rng_.ubelow(100);
    return r < 45 ? 0 : r < 80 ? 1 : 2;
  }

  uint8_t choose_perm() {
    const unsigned r = rng_.ubelow(100);
    return r < 60 ? kData : r < 80 ? kText : r < 92 ? kRodata : kKernel;
  }

  // The entries of process pid as ptsim's tables hold them now.
  static uint64_t pte(int pid, unsigned vpn) { return lv2_raw(pid, vpn); }
  static uint64_t l1(int pid, unsigned b) { return proc_vms[pid].lv1_at(static_cast<int>(b)).raw; }
  Use use_of(int pid, unsigned vpn) const { return proc_[pid].use[vpn / kBlockPages]; }

  bool private_small(int pid, unsigned vpn) const {
    return vpn >= kShared && use_of(pid, vpn) == Use::kSmall;
  }
  bool private_mapped(int pid, unsigned vpn) {
    return private_small(pid, vpn) && pte(pid, vpn) != 0;
  }

  // A page in [lo, hi) satisfying pred: a few random tries, then a scan from
  // a random start.  kNone if there is none.
  template <typename Pred>
  unsigned pick(unsigned lo, unsigned hi, Pred pred) {
    const unsigned n = hi - lo;
    for (int i = 0; i < 24; ++i) {
      const unsigned v = lo + rng_.ubelow(n);
      if (pred(v)) return v;
    }
    const unsigned start = rng_.ubelow(n);
    for (unsigned i = 0; i < n; ++i) {
      const unsigned v = lo + (start + i) % n;
      if (pred(v)) return v;
    }
    return kNone;
  }

  uint32_t alloc_frame() {
    const uint32_t f = free_frames_.back();
    free_frames_.pop_back();
    return f;
  }

  // Lengths of ordinary accesses: mostly a few bytes, sometimes a buffer.
  uint64_t access_length() {
    if (wt_.long_accesses) {
      const unsigned bits = 4 + rng_.ubelow(12);
      return (uint64_t{1} << bits) + rng_.below(uint64_t{1} << bits);
    }
    const unsigned r = rng_.ubelow(100);
    if (r < 80) return 1 + rng_.below(64);
    if (r < 95) return 1 + rng_.below(16384);
    return 1 + rng_.below(65536);
  }

  // The kind of an access the page's permissions allow.
  Access choose_access(uint8_t a) {
    Access k;
    k.us = (a & kU) != 0;
    const unsigned r = rng_.ubelow(100);
    if ((a & kX) != 0 && r < 30) {
      k.ex = true;
    } else if ((a & kW) != 0 && r >= 70) {
      k.wr = true;
    } else if ((a & kR) != 0) {
      k.rd = true;
    } else if ((a & kX) != 0) {
      k.ex = true;
    } else {
      k.wr = true;
    }
    return k;
  }

  // Whether an access of kind k can use page vpn of pid (once swapped in).
  bool accessible(int pid, unsigned vpn, const Access& k) {
    const unsigned b = vpn / kBlockPages;
    switch (proc_[pid].use[b]) {
      case Use::kEmpty:
        return false;
      case Use::kHuge:
        return l1(pid, b) != 0 && permits(attr_of(l1(pid, b)), k);
      case Use::kSmall:
      case Use::kSplit:
        return is_table(l1(pid, b)) && pte(pid, vpn) != 0 && permits(attr_of(pte(pid, vpn)), k);
    }
    return false;
  }

  // Swaps in the page (or huge page) holding vpn if it is out.
  void ensure_in(int pid, unsigned vpn) {
    const unsigned b = vpn / kBlockPages;
    if (proc_[pid].use[b] == Use::kHuge) {
      if (!is_valid(l1(pid, b))) w_.swap_in(pid, kHugeSize, block_va(b));
    } else if (!is_valid(pte(pid, vpn))) {
      w_.swap_in(pid, kPageSize, page_va(vpn));
    }
  }

  // An access of kind k of at most want bytes at offset off of page vpn
  // (accessible in every selected process), its pages kept within [lo, hi):
  // the range runs forward from vpn until a page it cannot use and, when
  // that cuts it short, starts earlier instead.  Its swapped-out pages are
  // swapped in first.
  void access_range(int pid, unsigned vpn, uint64_t off, uint64_t want, unsigned lo,
                    unsigned hi, const Access& k) {
    auto usable = [&](unsigned v) {
      for (int p = 0; p < kProcs; ++p) {
        if ((pid < 0 || p == pid) && !accessible(p, v, k)) return false;
      }
      return true;
    };
    const uint64_t pages = (off + want) / kPageSize;  // beyond the first
    unsigned first = vpn;
    unsigned last = vpn;
    while (last - first < pages && last + 1 < hi && usable(last + 1)) ++last;
    while (last - first < pages && first > lo && usable(first - 1)) --first;
    const uint64_t va = page_va(first) + off;
    const uint64_t size = std::min(want, page_va(last + 1) - 1 - va);
    for (int p = 0; p < kProcs; ++p) {
      if (pid >= 0 && p != pid) continue;
      for (unsigned v = first; v <= last; ++v) ensure_in(p, v);
    }
    w_.access(pid, k, va, size);
  }

  uint64_t access_offset() { return rng_.below(kPageSize) & ~uint64_t{7}; }

  // ---- Private 4 KiB pages ------------------------------------------------

  void map_private(int pid, unsigned vpn, uint8_t perm) {
    w_.map(pid, kPageSize, page_va(vpn), uint64_t{alloc_frame()} << 12, perm);
    Proc& p = proc_[pid];
    ++p.mapped;
    ++p.block_mapped[vpn / kBlockPages];
  }

  void unmap_private(int pid, unsigned vpn) {
    free_frames_.push_back(static_cast<uint32_t>(ppn_of(pte(pid, vpn))));
    w_.unmap(pid, kPageSize, page_va(vpn));
    Proc& p = proc_[pid];
    --p.mapped;
    --p.block_mapped[vpn / kBlockPages];
  }

  // Maps a free page, usually the one after an existing run (a growing heap
  // or stack) with that run's permissions; most often the access that
  // faulted on it follows.
  bool map_new_private(int pid) {
    const unsigned v = map_free_private(pid);
    if (v == kNone) return false;
    if (rng_.per_mille(600)) {
      const Access k = choose_access(attr_of(pte(pid, v)));
      const uint64_t len = 1 + rng_.below(64);
      access_range(pid, v, access_offset(), len, kShared, kPages, k);
    }
    return true;
  }

  // The page map_new_private maps, or kNone when there is no free page.
  unsigned map_free_private(int pid) {
    if (rng_.per_mille(700)) {
      const unsigned m = pick(kShared, kPages, [&](unsigned v) { return private_mapped(pid, v); });
      if (m != kNone) {
        const unsigned end = std::min((m / kBlockPages + 1) * kBlockPages, m + 64);
        for (unsigned v = m + 1; v < end; ++v) {
          if (pte(pid, v) == 0) {
            const uint8_t perm =
                rng_.per_mille(900) ? static_cast<uint8_t>(attr_of(pte(pid, m)) & kPermMask)
                                    : choose_perm();
            map_private(pid, v, perm);
            return v;
          }
        }
      }
    }
    unsigned vpn = pick(kShared, kPages,
                        [&](unsigned v) { return private_small(pid, v) && pte(pid, v) == 0; });
    if (vpn == kNone) {
      // Open an unused block for 4 KiB pages.
      Proc& p = proc_[pid];
      unsigned b = kNone;
      for (unsigned c = 2; c < kBlocks; ++c) {
        if (p.use[c] == Use::kEmpty) b = c;
      }
      if (b == kNone) return kNone;
      p.use[b] = Use::kSmall;
      vpn = b * kBlockPages + rng_.ubelow(kBlockPages);
    }
    map_private(pid, vpn, choose_perm());
    return vpn;
  }

  bool map_or_unmap(int pid) {
    const Proc& p = proc_[pid];
    const int64_t t = p.target;
    const int64_t bias = 500 + 500 * (t - static_cast<int64_t>(p.mapped)) / t;
    const unsigned p_map = static_cast<unsigned>(std::clamp<int64_t>(bias, 100, 900));
    if (rng_.per_mille(p_map)) return map_new_private(pid);
    const unsigned v = pick(kShared, kPages, [&](unsigned x) { return private_mapped(pid, x); });
    if (v == kNone) return false;
    unmap_private(pid, v);
    return true;
  }

  bool swap_out_private(int pid) {
    const unsigned v = pick(kShared, kPages, [&](unsigned x) {
      return private_mapped(pid, x) && is_valid(pte(pid, x));
    });
    if (v == kNone) return false;
    w_.swap_out(pid, kPageSize, page_va(v));
    return true;
  }

  bool swap_in_private(int pid) {
    const unsigned v = pick(kShared, kPages, [&](unsigned x) {
      return private_mapped(pid, x) && !is_valid(pte(pid, x));
    });
    if (v == kNone) return false;
    w_.swap_in(pid, kPageSize, page_va(v));
    return true;
  }

  bool update_private(int pid) {
    const unsigned v = pick(kShared, kPages, [&](unsigned x) { return private_mapped(pid, x); });
    if (v == kNone) return false;
    const uint8_t perm = rng_.per_mille(wt_.mprotect)
                             ? choose_perm()
                             : static_cast<uint8_t>(attr_of(pte(pid, v)) & kPermMask);
    w_.update(pid, kPageSize, page_va(v), perm);
    return true;
  }

  bool access_private(int pid) {
    const unsigned v = pick(kShared, kPages, [&](unsigned x) { return private_mapped(pid, x); });
    if (v == kNone) return false;
    const Access k = choose_access(attr_of(pte(pid, v)));
    const uint64_t len = access_length();
    access_range(pid, v, access_offset(), len, kShared, kPages, k);
    return true;
  }

  // Requests that fail, as faults in a real replay: an access to an
  // unmapped page, a write to a read-only page, a swap-in of a resident
  // page, a map over a mapped page.
  bool fault(int pid) {
    const unsigned r = rng_.ubelow(100);
    if (r < 40) {
      const unsigned v = pick(kShared, kPages, [&](unsigned x) {
        return private_small(pid, x) && pte(pid, x) == 0;
      });
      if (v == kNone) return false;
      Access k;
      k.rd = k.us = true;
      const uint64_t len = 1 + rng_.below(8);
      w_.access(pid, k, page_va(v) + rng_.below(kPageSize - 8), len);
    } else if (r < 70) {
      const unsigned v = pick(kShared, kPages, [&](unsigned x) {
        return private_mapped(pid, x) && is_valid(pte(pid, x)) && (pte(pid, x) & kW) == 0;
      });
      if (v == kNone) return false;
      Access k;
      k.wr = true;
      k.us = (pte(pid, v) & kU) != 0;
      const uint64_t len = 1 + rng_.below(8);
      w_.access(pid, k, page_va(v) + rng_.below(kPageSize - 8), len);
    } else if (r < 85) {
      const unsigned v = pick(kShared, kPages, [&](unsigned x) {
        return private_mapped(pid, x) && is_valid(pte(pid, x));
      });
      if (v == kNone) return false;
      w_.swap_in(pid, kPageSize, page_va(v));
    } else {
      const unsigned v = pick(kShared, kPages, [&](unsigned x) { return private_mapped(pid, x); });
      if (v == kNone) return false;
      w_.map(pid, kPageSize, page_va(v), uint64_t{free_frames_.back()} << 12, choose_perm());
    }
    return true;
  }

  // ---- The shared region (pid -1) ------------------------------------------

  uint64_t shared_pa(unsigned vpn) const { return kSharedBase + page_va(vpn); }

  void map_shared(unsigned vpn) {
    w_.map(-1, kPageSize, page_va(vpn), shared_pa(vpn), vpn % 4 == 3 ? kRodata : kText);
    ++shared_mapped_;
  }

  template <typename Pred>
  bool all_procs(Pred pred) {
    for (int p = 0; p < kProcs; ++p) {
      if (!pred(p)) return false;
    }
    return true;
  }

  bool shared_op() {
    const unsigned r = rng_.ubelow(100);
    // Shared pages are mapped and unmapped in all processes at once, so
    // process 0's entry tells whether a shared page is mapped.
    auto mapped = [&](unsigned v) { return pte(0, v) != 0; };
    if (shared_mapped_ < kShared && (r < 10 || shared_mapped_ < 8)) {
      map_shared(pick(0, kShared, [&](unsigned v) { return !mapped(v); }));
      return true;
    }
    if (r < 75) {
      const unsigned v = pick(0, kShared, mapped);
      uint8_t common = kPermMask;
      for (int p = 0; p < kProcs; ++p) common &= attr_of(pte(p, v));
      const Access k = choose_access(common);
      const uint64_t len = rng_.per_mille(800) ? 1 + rng_.below(256) : 1 + rng_.below(16384);
      access_range(-1, v, access_offset(), len, 0, kShared, k);
    } else if (r < 83) {
      const unsigned v = pick(0, kShared, [&](unsigned x) {
        return mapped(x) && all_procs([&](int p) { return is_valid(pte(p, x)); });
      });
      if (v == kNone) return false;
      w_.swap_out(-1, kPageSize, page_va(v));
    } else if (r < 88) {
      const unsigned v = pick(0, kShared, [&](unsigned x) {
        return mapped(x) && all_procs([&](int p) { return !is_valid(pte(p, x)); });
      });
      if (v == kNone) return false;
      w_.swap_in(-1, kPageSize, page_va(v));
    } else if (r < 95) {
      const unsigned v = pick(0, kShared, mapped);
      const uint8_t perm = (pte(0, v) & kX) != 0 ? kRodata : kText;
      w_.update(-1, kPageSize, page_va(v), perm);
    } else {
      const unsigned v = pick(0, kShared, mapped);
      w_.unmap(-1, kPageSize, page_va(v));
      --shared_mapped_;
    }
    return true;
  }

  // ---- Huge pages ---------------------------------------------------------------

  void map_huge(int pid, unsigned b) {
    const uint32_t region = free_regions_.back();
    free_regions_.pop_back();
    Proc& p = proc_[pid];
    p.use[b] = Use::kHuge;
    p.region[b] = region;
    const uint8_t perm = rng_.per_mille(850) ? kData : kRodata;
    w_.map(pid, kHugeSize, block_va(b), kHugeBase + uint64_t{region} * kHugeSize, perm);
  }

  void unmap_huge(int pid, unsigned b) {
    Proc& p = proc_[pid];
    free_regions_.push_back(p.region[b]);
    p.use[b] = Use::kEmpty;
    w_.unmap(pid, kHugeSize, block_va(b));
  }

  // The OS marks a huge page accessed (and dirty, if writable) before it
  // splits it, so that all 512 pages carry the same flags: later accesses
  // change none of them and reclaim passes leave them alone, and the block
  // can be promoted again once its swapped-out pages are back.
  void split_huge(int pid, unsigned b) {
    const uint8_t a = attr_of(l1(pid, b));
    Access k;
    k.us = (a & kU) != 0;
    if ((a & kA) == 0) {
      k.rd = true;
      w_.access(pid, k, block_va(b) + access_offset(), 8);
    }
    if ((a & kW) != 0 && (a & kD) == 0) {
      k.rd = false;
      k.wr = true;
      w_.access(pid, k, block_va(b) + access_offset(), 8);
    }
    w_.split(pid, block_va(b) + access_offset());
    proc_[pid].use[b] = Use::kSplit;
  }

  void promote_block(int pid, unsigned b) {
    for (unsigned v = b * kBlockPages; v < (b + 1) * kBlockPages; ++v) {
      if (!is_valid(pte(pid, v))) w_.swap_in(pid, kPageSize, page_va(v));
    }
    w_.promote(pid, block_va(b), rng_.per_mille(500));
    proc_[pid].use[b] = Use::kHuge;
  }

  bool access_block(int pid, unsigned b) {
    const unsigned v = b * kBlockPages + rng_.ubelow(kBlockPages);
    const uint8_t a =
        proc_[pid].use[b] == Use::kHuge ? attr_of(l1(pid, b)) : attr_of(pte(pid, v));
    const Access k = choose_access(a);
    const uint64_t len = access_length();
    access_range(pid, v, access_offset(), len, kShared, kPages, k);
    return true;
  }

  bool access_huge(int pid) {
    const Proc& p = proc_[pid];
    unsigned blocks[kBlocks];
    unsigned n = 0;
    for (unsigned b = 0; b < kBlocks; ++b) {
      if (p.use[b] == Use::kHuge || p.use[b] == Use::kSplit) blocks[n++] = b;
    }
    if (n == 0) return false;
    return access_block(pid, blocks[rng_.ubelow(n)]);
  }

  // One step in the life of block 2 or 3: a huge page is mapped into an
  // empty block, used, swapped, split and promoted back, and unmapped; a
  // block that held 4 KiB pages is drained and released.
  bool huge_life(int pid) {
    const unsigned b = 2 + rng_.ubelow(2);
    Proc& p = proc_[pid];
    const unsigned r = rng_.ubelow(100);
    switch (p.use[b]) {
      case Use::kEmpty:
        if (!free_regions_.empty() && r < 80) {
          map_huge(pid, b);
        } else {
          p.use[b] = Use::kSmall;
          const uint8_t perm = choose_perm();
          map_private(pid, b * kBlockPages + rng_.ubelow(kBlockPages), perm);
        }
        return true;
      case Use::kSmall: {
        if (p.block_mapped[b] == 0) {
          w_.unmap(pid, kHugeSize, block_va(b));  // frees the lv2 block
          p.use[b] = Use::kEmpty;
          return true;
        }
        if (p.block_mapped[b] >= 48) return false;
        const unsigned lo = b * kBlockPages;
        unmap_private(pid, pick(lo, lo + kBlockPages, [&](unsigned v) { return pte(pid, v) != 0; }));
        return true;
      }
      case Use::kHuge:
        if (!is_valid(l1(pid, b))) {
          if (r < 60) {
            w_.swap_in(pid, kHugeSize, block_va(b));
          } else {
            unmap_huge(pid, b);
          }
        } else if (r < 30) {
          split_huge(pid, b);
        } else if (r < 50) {
          w_.swap_out(pid, kHugeSize, block_va(b));
        } else if (r < 60) {
          const uint8_t perm = (l1(pid, b) & kW) != 0 ? kRodata : kData;
          w_.update(pid, kHugeSize, block_va(b), perm);
        } else if (r < 72) {
          unmap_huge(pid, b);
        } else {
          access_block(pid, b);
        }
        return true;
      case Use::kSplit: {
        const unsigned lo = b * kBlockPages;
        if (r < 35) {
          promote_block(pid, b);
        } else if (r < 65) {
          const unsigned v = pick(lo, lo + kBlockPages, [&](unsigned x) { return is_valid(pte(pid, x)); });
          if (v == kNone) return false;
          w_.swap_out(pid, kPageSize, page_va(v));
        } else {
          const unsigned v = pick(lo, lo + kBlockPages, [&](unsigned x) { return !is_valid(pte(pid, x)); });
          if (v == kNone) return access_block(pid, b);
          w_.swap_in(pid, kPageSize, page_va(v));
        }
        return true;
      }
    }
    return false;
  }

  Writer& w_;
  Rng& rng_;
  const Weights wt_;
  Proc proc_[kProcs];
  unsigned shared_mapped_ = 0;
  std::vector<uint32_t> free_frames_;
  std::vector<uint32_t> free_regions_;
};

}  // namespace

// The simulated operating system's requests until the sink is full.
void run_os(LineSink& sink, uint64_t seed, bool access) {
  Writer w(sink);
  Rng rng(seed);
  Os os(w, rng, access ? kAccessWeights : kMixWeights);
  if (access) os.populate();
  uint64_t idle = 0;
  while (w.room()) {
    const uint64_t before = w.written();
    os.step();
    idle = w.written() == before ? idle + 1 : 0;
    if (idle > 1000) w.reclaim(-1);  // never loop without output
  }
}

}  // namespace ptsim::inspect::gen::bench
