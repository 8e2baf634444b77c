// What the benchmark's profiles share: the tables as ptsim holds them now,
// the permission sets of the simulated operating system's pages, and the
// writer of their requests in the plainest form.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "gen/gen.h"
#include "gen/request_line.h"

namespace ptsim::inspect::gen::bench {

// ---- Reading the tables ----------------------------------------------------

constexpr uint64_t kPageSize = PAGE_SIZE;
constexpr uint64_t kHugeSize = HUGE_PAGE_SIZE;
constexpr unsigned kBlocks = LV1_ENTRIES;
constexpr unsigned kBlockPages = BLOCK_ENTRIES;
constexpr unsigned kPages = LV2_ENTRIES;
constexpr int kProcs = NUM_PROCS;
constexpr unsigned kNone = ~0u;

constexpr uint8_t kR = PTE_R, kW = PTE_W, kX = PTE_X, kU = PTE_U, kA = PTE_A, kD = PTE_D;
constexpr uint8_t kPermMask = kR | kW | kX | kU;

// Permission sets the simulated OS gives its pages.
constexpr uint8_t kData = kR | kW | kU;
constexpr uint8_t kText = kR | kX | kU;
constexpr uint8_t kRodata = kR | kU;
constexpr uint8_t kKernel = kR | kW;

// The entry classes, as the library defines them.
inline uint8_t attr_of(uint64_t e) { return PageTableEntry{e}.attr_bits(); }
inline uint64_t ppn_of(uint64_t e) { return PageTableEntry{e}.ppn(); }
inline bool is_valid(uint64_t e) { return PageTableEntry{e}.is_valid(); }
inline bool is_table(uint64_t e) { return PageTableEntry{e}.is_table(); }

// Entry vpn of process pid's lv2, as ptsim's tables hold it now.
inline uint64_t lv2_raw(int pid, unsigned vpn) { return proc_vms[pid].lv2_at(static_cast<int>(vpn)).raw; }

inline uint64_t page_va(unsigned vpn) { return static_cast<uint64_t>(vpn) * kPageSize; }
inline uint64_t block_va(unsigned b) { return static_cast<uint64_t>(b) * kHugeSize; }

struct Access {
  bool rd = false, wr = false, ex = false, us = false;
};

// Whether an access of kind k passes the permission check of flag byte a.
inline bool permits(uint8_t a, const Access& k) {
  return access_error(MemAccessReq{k.rd, k.wr, k.ex, k.us}, PTEAttribute(a)) == 0;
}

// ---- Request writer ----------------------------------------------------------

// Formats the profiles' requests in the plainest form (lower-case
// hexadecimal without 0x, single spaces) and hands them to the sink.
class Writer {
 public:
  explicit Writer(LineSink& sink) : sink_(sink) {}

  bool room() const { return sink_.room(); }
  uint64_t written() const { return sink_.requests(); }

  void map(int pid, uint64_t size, uint64_t va, uint64_t pa, uint8_t perm) {
    RequestValues v = perms(perm);
    v.size = size;
    v.va = va;
    v.pa = pa;
    put(pid, OP_MAP, v);
  }
  void swap_in(int pid, uint64_t size, uint64_t va) {
    put(pid, OP_SWAP_IN, {.size = size, .va = va});
  }
  void update(int pid, uint64_t size, uint64_t va, uint8_t perm) {
    RequestValues v = perms(perm);
    v.size = size;
    v.va = va;
    put(pid, OP_UPDATE_ATTRIBUTE, v);
  }
  void unmap(int pid, uint64_t size, uint64_t va) { put(pid, OP_UNMAP, {.size = size, .va = va}); }
  void swap_out(int pid, uint64_t size, uint64_t va) {
    put(pid, OP_SWAP_OUT, {.size = size, .va = va});
  }
  void reclaim(int pid) { put(pid, OP_SWAP_OUT_ALL, {}); }
  void split(int pid, uint64_t va) { put(pid, OP_SPLIT, {.size = kPageSize, .va = va}); }
  void promote(int pid, uint64_t va, bool flag) {
    put(pid, OP_PROMOTE, {.size = kHugeSize, .va = va, .flag = flag});
  }
  void access(int pid, const Access& k, uint64_t va, uint64_t size) {
    put(pid, OP_MACC, {.size = size, .va = va, .r = k.rd, .w = k.wr, .x = k.ex, .u = k.us});
  }

 private:
  static RequestValues perms(uint8_t perm) {
    return {.r = (perm & kR) != 0, .w = (perm & kW) != 0, .x = (perm & kX) != 0,
            .u = (perm & kU) != 0};
  }
  void put(int pid, int op, const RequestValues& v) {
    PlainStyle plain;
    sink_.request(request_line(plain, pid, op, Fields(op, v)));
  }

  LineSink& sink_;
};

// The simulated operating system's requests until the sink is full: the mix
// profile, or with access the access profile (bench_os.cpp).
void run_os(LineSink& sink, uint64_t seed, bool access);

}  // namespace ptsim::inspect::gen::bench
