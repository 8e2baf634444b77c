// What the tests of the corners share: the text and entry helpers, the
// tables as a request found them, and what one carried-out request showed.
// For the files of cover's detection alone.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "cover/corners.h"
#include "cover/line_forms.h"
#include "page_table/page_table.h"
#include "replay/replay.h"

namespace ptsim::inspect::detect {

// ---- Text ------------------------------------------------------------------

inline size_t count_of(std::string_view s, std::string_view p) {
  size_t n = 0;
  for (size_t at = s.find(p); at != std::string_view::npos; at = s.find(p, at + p.size())) ++n;
  return n;
}

// The messages of an upper-level entry that is not valid, lv0 or lv1.
inline size_t invalid_upper_levels(std::string_view text) {
  return count_of(text, trace::kInvalidLv0) + count_of(text, trace::kInvalidLv1);
}

// The hexadecimal number at the start of s (digits up to the first other byte).
inline uint64_t hex_at(std::string_view s) {
  uint64_t v = 0;
  for (const char c : s) {
    unsigned d;
    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
    else break;
    v = v << 4 | d;
  }
  return v;
}

// The text after the first occurrence of p in s, "" if there is none.
inline std::string_view after(std::string_view s, std::string_view p) {
  const size_t at = s.find(p);
  return at == std::string_view::npos ? std::string_view() : s.substr(at + p.size());
}

// The first word of s.
inline std::string_view word_of(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] != ' ' && s[n] != '\n') ++n;
  return s.substr(0, n);
}

// A signed 32-bit status as the trace writes it: "-2" in decimal, or its
// two's complement "fffffffe" in hexadecimal.
struct Status {
  int32_t value = 0;
  bool hex = false;
};
inline Status status_of(std::string_view w) {
  Status st;
  if (!w.empty() && w[0] == '-') {
    int64_t v = 0;
    for (const char c : w.substr(1)) v = v * 10 + (c - '0');
    st.value = static_cast<int32_t>(-v);
  } else {
    const uint64_t v = hex_at(w);  // decimal digits of 0 read the same
    st.value = static_cast<int32_t>(static_cast<uint32_t>(v));
    st.hex = st.value < 0;
  }
  return st;
}

// ---- Entries ---------------------------------------------------------------

// Every entry of the three tables, as a request found them.
struct Tables {
  struct One {
    uint64_t lv0 = 0;
    std::array<uint64_t, LV1_ENTRIES> lv1{};
    std::array<uint64_t, LV2_ENTRIES> lv2{};
  };
  std::array<One, NUM_PROCS> p{};

  void take_live() {
    for (int t = 0; t < NUM_PROCS; ++t) {
      const PageTable& pt = proc_vms[t];
      p[static_cast<size_t>(t)].lv0 = pt.lv0_at(0).raw;
      for (int i = 0; i < LV1_ENTRIES; ++i) p[static_cast<size_t>(t)].lv1[static_cast<size_t>(i)] = pt.lv1_at(i).raw;
      static_assert(sizeof(PageTableEntry) == sizeof(uint64_t));
      std::memcpy(p[static_cast<size_t>(t)].lv2.data(), &pt.lv2_at(0), sizeof(uint64_t) * LV2_ENTRIES);
    }
  }
};

inline uint64_t live(int pid, int level, uint64_t i) {
  const PageTable& pt = proc_vms[pid];
  const int k = static_cast<int>(i);
  return level == 0 ? pt.lv0_at(k).raw : level == 1 ? pt.lv1_at(k).raw : pt.lv2_at(k).raw;
}

constexpr PageTableEntry entry(uint64_t raw) { return PageTableEntry{raw}; }
constexpr bool valid(uint64_t raw) { return entry(raw).is_valid(); }
constexpr bool table_ptr(uint64_t raw) { return entry(raw).is_table(); }
constexpr bool leaf(uint64_t raw) { return entry(raw).is_leaf(); }
constexpr uint64_t frame(uint64_t raw) { return entry(raw).ppn(); }
constexpr bool has_flag(uint64_t raw, uint8_t f) { return (raw & f) != 0; }
// v clear and one of r, w, x set: a page swapped out.
constexpr bool swapped_out(uint64_t raw) {
  return !valid(raw) && (raw & (PTE_R | PTE_W | PTE_X)) != 0;
}

// ---- One request -----------------------------------------------------------

// What one carried-out request showed.
struct Seen {
  const Replay::Step& s;
  std::string_view trace;
  std::string_view diag;
  bool trace_hex_before;  // the request before left the trace hexadecimal
  const Tables& before;
  Corners& hit;

  void mark(Corner c) { hit.set(static_cast<size_t>(c)); }
  void mark_if(bool cond, Corner c) {
    if (cond) mark(c);
  }
  const Request& q() const { return s.req; }
  int first() const { return q().pid == -1 ? 0 : q().pid; }
  int last() const { return q().pid == -1 ? NUM_PROCS - 1 : q().pid; }
  const Tables::One& was(int pid) const { return before.p[static_cast<size_t>(pid)]; }
};

// The op_type's two corners: with pid -1 and with one process.
inline constexpr std::array<std::array<Corner, 2>, OP_LAST + 1> kOpCorners = {{
    {Corner::op_map_all, Corner::op_map_one},
    {Corner::op_swap_in_all, Corner::op_swap_in_one},
    {Corner::op_update_all, Corner::op_update_one},
    {Corner::op_unmap_all, Corner::op_unmap_one},
    {Corner::op_swap_out_all, Corner::op_swap_out_one},
    {Corner::op_reclaim_all, Corner::op_reclaim_one},
    {Corner::op_split_all, Corner::op_split_one},
    {Corner::op_split_all_all, Corner::op_split_all_one},
    {Corner::op_promote_all, Corner::op_promote_one},
    {Corner::op_promote_all_all, Corner::op_promote_all_one},
    {Corner::op_macc_all, Corner::op_macc_one},
}};

// The corners of maintenance requests (op_type 0-9), of an access
// (op_type 10), and of the request the run stops at.
void maintenance(Seen& r);
void access(Seen& r);
void stop(Seen& r);

}  // namespace ptsim::inspect::detect
