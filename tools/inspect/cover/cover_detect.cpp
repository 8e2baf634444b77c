// The test of each corner.  Every test looks at what the library did with a
// request: the trace and diagnostics it wrote, the entries before and after,
// the request's fields as the library parsed them and the line's own text.
// None of them works out what an operation should do.
#include "cover/cover_detect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <bitset>
#include <cstring>
#include <string_view>

#include "cover/line_forms.h"
#include "cover/text.h"
#include "format/diagnostics.h"
#include "format/trace.h"
#include "page_table/page_table.h"
#include "replay/refusal_text.h"
#include "replay/replay.h"

namespace ptsim::inspect {

namespace {

// ---- Text ------------------------------------------------------------------

size_t count_of(std::string_view s, std::string_view p) {
  size_t n = 0;
  for (size_t at = s.find(p); at != std::string_view::npos; at = s.find(p, at + p.size())) ++n;
  return n;
}

// The messages of an upper-level entry that is not valid, lv0 or lv1.
size_t invalid_upper_levels(std::string_view text) {
  return count_of(text, trace::kInvalidLv0) + count_of(text, trace::kInvalidLv1);
}

// The hexadecimal number at the start of s (digits up to the first other byte).
uint64_t hex_at(std::string_view s) {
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
std::string_view after(std::string_view s, std::string_view p) {
  const size_t at = s.find(p);
  return at == std::string_view::npos ? std::string_view() : s.substr(at + p.size());
}

// The first word of s.
std::string_view word_of(std::string_view s) {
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
Status status_of(std::string_view w) {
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

uint64_t live(int pid, int level, uint64_t i) {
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
constexpr std::array<std::array<Corner, 2>, OP_LAST + 1> kOpCorners = {{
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

// The numbered refusals of the trace: "name:N ERROR.", N in the base the
// trace was in.
void refusals(Seen& r) {
  struct Numbered {
    RefusalText text;
    Corner corner;
    bool decimal;
  };
  static constexpr Numbered kSwapIn[] = {
      {kSwapInHugeValidText, Corner::swap_in_326, true},
      {{kSwapInHugeValid, true}, Corner::swap_in_326_hex, false},
      {kSwapInNoLv1Text, Corner::swap_in_337, true},
      {{kSwapInNoLv1, true}, Corner::swap_in_337_hex, false},
      {kSwapInValidText, Corner::swap_in_342, true},
      {{kSwapInValid, true}, Corner::swap_in_342_hex, false},
  };
  bool decimal = false;  // a refusal in decimal that depends on the header's switch
  for (const Numbered& n : kSwapIn) {
    if (has(r.trace, n.text.view())) {
      r.mark(n.corner);
      decimal |= n.decimal;
    }
  }
  r.mark_if(has(r.trace, kSplitTableText.view()), Corner::split_516);
  for (std::string_view t = r.trace; has(t, kPromoteInvalidPageText.view());) {
    t = after(t, kPromoteInvalidPageText.view());
    uint64_t index = 0;
    for (size_t i = 0; i < t.size() && t[i] >= '0' && t[i] <= '9'; ++i) {
      index = index * 10 + static_cast<uint64_t>(t[i] - '0');
    }
    r.mark(Corner::promote_442);
    r.mark_if(index >= 10, Corner::promote_442_index_10);
    r.mark_if(index >= BLOCK_ENTRIES, Corner::promote_442_later_block);
    decimal = true;
  }
  if (has(r.trace, kPromoteFramesText.view())) {
    r.mark(Corner::promote_446);
    decimal = true;
  }
  if (has(r.trace, kPromoteFlagsText.view())) {
    r.mark(Corner::promote_457);
    decimal = true;
  }
  r.mark_if(decimal && r.trace_hex_before, Corner::refusal_after_hex);
}

// The diagnostics of a wrong size.
void size_messages(Seen& r) {
  const int op = r.q().op_type;
  static constexpr std::string_view kPage = diag::kUnsupportedPageSize;
  static constexpr std::string_view kSplit = diag::kUnsupportedSplitSize;
  static constexpr std::string_view kPromotion = diag::kUnsupportedPromotionSize;
  std::string_view size_text;
  if (has(r.diag, kPage)) {
    size_text = word_of(after(r.diag, kPage));
    r.mark_if(op == OP_MAP, Corner::map_page_size);
    r.mark_if(op == OP_UPDATE_ATTRIBUTE, Corner::update_page_size);
    r.mark_if(op == OP_UNMAP, Corner::unmap_page_size);
    r.mark_if(op == OP_SWAP_IN, Corner::swap_in_page_size);
    r.mark_if(op == OP_SWAP_OUT, Corner::swap_out_page_size);
  }
  if (has(r.diag, kSplit)) {
    size_text = word_of(after(r.diag, kSplit));
    r.mark_if(op == OP_SPLIT, Corner::split_split_size);
    r.mark_if(op == OP_SPLIT_ALL, Corner::split_all_split_size);
    r.mark_if(size_text == "200000", Corner::split_huge_size);
  }
  if (has(r.diag, kPromotion)) {
    size_text = word_of(after(r.diag, kPromotion));
    r.mark_if(op == OP_PROMOTE, Corner::promote_promotion_size);
    r.mark_if(op == OP_PROMOTE_ALL, Corner::promote_all_promotion_size);
    r.mark_if(size_text == "1000", Corner::promote_4k_size);
  }
  if (size_text.empty()) return;
  r.mark_if(size_text == "0", Corner::size_0);
  r.mark_if(size_text.size() > 8, Corner::size_above_32_bits);
}

// Which processes a maintenance request succeeded on: 1, 0, or -1 when the
// trace and the entries do not tell.  The trailer gives the sum; a request
// on all three that neither all passed nor all failed is told apart by the
// processes whose entries it changed, since a successful operation changes
// them and a failed one leaves them (its lv2 entry, for a map).
std::array<int, NUM_PROCS> outcomes(const Seen& r, int32_t ret, bool in_model) {
  std::array<int, NUM_PROCS> ok{-1, -1, -1};
  const Request& q = r.q();
  if (q.pid != -1) {
    ok[static_cast<size_t>(q.pid)] = ret == 0;
    return ok;
  }
  if (ret == 0 || ret == -NUM_PROCS) {
    ok.fill(ret == 0);
    return ok;
  }
  if (!in_model) return ok;
  const uint64_t i1 = VA_I1(q.va), i2 = VA_I2(q.va);
  std::array<int, NUM_PROCS> changed{};
  int n = 0;
  for (int p = 0; p < NUM_PROCS; ++p) {
    const Tables::One& b = r.was(p);
    bool c = b.lv2[i2] != live(p, 2, i2);
    if (q.op_type != OP_MAP) {
      c = c || b.lv0 != live(p, 0, 0) || b.lv1[i1] != live(p, 1, i1);
      if (q.op_type == OP_PROMOTE) c = c || b.lv2[i1 * BLOCK_ENTRIES] != live(p, 2, i1 * BLOCK_ENTRIES);
    }
    changed[static_cast<size_t>(p)] = c;
    n += c;
  }
  if (n == NUM_PROCS + ret) ok = changed;
  return ok;
}

// The reclaim pass on process p, block by block as it looks at them: the
// a and d of each valid leaf it met and whether it was evicted, and the
// unaccessed 4 KiB pages of the blocks it did not look into.
void reclaim_pass(Seen& r, int p) {
  const Tables::One& b = r.was(p);
  for (uint64_t blk = 0; blk < LV1_ENTRIES; ++blk) {
    const uint64_t top = b.lv1[blk];
    const bool table = table_ptr(top);
    if (leaf(top)) {
      const bool a = has_flag(top, PTE_A), d = has_flag(top, PTE_D);
      const bool kept = valid(live(p, 1, blk));
      r.mark_if(!kept, Corner::reclaim_evicts_huge);
      r.mark_if(!kept && !a && !d, Corner::reclaim_evicts_huge_clean);
      r.mark_if(!kept && !a && d, Corner::reclaim_evicts_huge_dirty);
      r.mark_if(kept && a && !d, Corner::reclaim_keeps_huge_accessed);
      r.mark_if(kept && a && d, Corner::reclaim_keeps_huge_accessed_dirty);
    }
    for (uint64_t k = 0; k < BLOCK_ENTRIES; ++k) {
      const uint64_t i = blk * BLOCK_ENTRIES + k, e = b.lv2[i];
      if (!valid(e)) continue;
      const bool a = has_flag(e, PTE_A), d = has_flag(e, PTE_D);
      const bool kept = valid(live(p, 2, i));
      if (!table) {
        r.mark_if(kept && !a && !valid(top), Corner::reclaim_skips_invalid_block);
        r.mark_if(kept && !a && leaf(top), Corner::reclaim_skips_under_huge);
        continue;
      }
      r.mark_if(!kept, Corner::reclaim_evicts);
      r.mark_if(!kept && !a && !d, Corner::reclaim_evicts_4k_clean);
      r.mark_if(!kept && !a && d, Corner::reclaim_evicts_dirty);
      r.mark_if(kept && a && !d, Corner::reclaim_keeps_4k_accessed);
      r.mark_if(kept && a && d, Corner::reclaim_keeps_4k_accessed_dirty);
    }
  }
}

// A promotion refused on one process: which condition of the scan the
// refusal the trace shows came from.  The scan stops at its first refusal,
// so the block is read in its order (v, then the frame, then the flags of
// each page) to find where that was; a 446 or 457 counts only when the
// trace shows it.
void promote_refusal(Seen& r, const Tables::One& b, uint64_t from, bool refused_446,
                     bool refused_457) {
  const uint64_t first = b.lv2[from];
  for (uint64_t k = 0; k < BLOCK_ENTRIES; ++k) {
    const uint64_t e = b.lv2[from + k];
    if (!valid(e)) return;
    if (k != 0 && frame(e) != frame(b.lv2[from + k - 1]) + 1) {
      // After frame 2^44 - 1 no frame follows: promote-446-frame-limit.
      const uint64_t prev = frame(b.lv2[from + k - 1]);
      if (prev == PPN_LIMIT - 1) return;
      r.mark_if(refused_446 && frame(e) > prev + 1, Corner::promote_446_gap);
      r.mark_if(refused_446 && frame(e) <= prev, Corner::promote_446_descending);
      return;
    }
    // The merged byte differs from the first page's in w alone.
    const uint8_t diff = static_cast<uint8_t>((e ^ first) & 0xff & ~uint64_t{PTE_W});
    if (diff == 0) continue;
    if (!refused_457 || (diff & (diff - 1)) != 0) return;
    struct ByFlag {
      uint8_t flag;
      Corner first_without, later_without;
    };
    static constexpr ByFlag kFlags[] = {
        {PTE_R, Corner::promote_457_first_without_r, Corner::promote_457_later_without_r},
        {PTE_X, Corner::promote_457_first_without_x, Corner::promote_457_later_without_x},
        {PTE_U, Corner::promote_457_first_without_u, Corner::promote_457_later_without_u},
        {PTE_A, Corner::promote_457_first_without_a, Corner::promote_457_later_without_a},
        {PTE_D, Corner::promote_457_first_without_d, Corner::promote_457_later_without_d},
    };
    for (const ByFlag& f : kFlags) {
      if (diff != f.flag) continue;
      r.mark(has_flag(e, f.flag) ? f.first_without : f.later_without);
    }
    return;
  }
}

void maintenance(Seen& r) {
  const Request& q = r.q();
  const int op = q.op_type;
  r.mark(kOpCorners[static_cast<size_t>(op)][q.pid == -1 ? 0 : 1]);
  refusals(r);
  size_messages(r);

  // The trailer: "report op_type N ret R", R in the trace's base.
  Status ret;
  for (const std::string_view line : lines_of(r.trace)) {
    if (starts_with(line, trace::kTrailer)) ret = status_of(word_of(after(line, trace::kTrailerRet)));
  }
  const bool sum = ret.value == -2 || ret.value == -3;
  if (ret.value < 0) {
    r.mark_if(ret.hex, Corner::trailer_hex);
    r.mark_if(ret.hex && sum, Corner::trailer_hex_sum);
    r.mark_if(!ret.hex && sum, Corner::trailer_dec_sum);
    r.mark_if(!ret.hex && r.trace_hex_before, Corner::trailer_dec_after_hex);
  }
  const size_t size_errors = count_of(r.diag, "ERROR: unsupported ");
  if (size_errors != 0) {
    r.mark_if(q.pid == -1 && size_errors == NUM_PROCS && ret.value == -3 && !ret.hex,
              Corner::size_error_all_three);
    return;
  }

  // A va outside the modelled 8 MiB is refused in a way of ptsim's own,
  // which no corner describes.
  const bool in_model = va_in_model(q.va);
  if (!in_model) return;
  const bool small = q.size == PAGE_SIZE, huge = q.size == HUGE_PAGE_SIZE;
  const int procs = q.pid == -1 ? NUM_PROCS : 1;
  const bool any_ok = procs + ret.value > 0, any_fail = ret.value < 0;
  const int failures = -ret.value;
  const std::array<int, NUM_PROCS> ok = outcomes(r, ret.value, in_model);
  const uint64_t i1 = VA_I1(q.va), i2 = VA_I2(q.va);
  // Processes the request passed on (want 1) or failed on (want 0), as far
  // as known, and with a va inside the model.
  const auto each = [&](int want, auto f) {
    if (!in_model) return;
    for (int p = r.first(); p <= r.last(); ++p) {
      if (ok[static_cast<size_t>(p)] == want) f(r.was(p), p);
    }
  };
  const auto all_of = [&](auto f) {
    if (!in_model) return;
    for (int p = r.first(); p <= r.last(); ++p) f(r.was(p), p);
  };
  const auto ok_fail = [&](Corner yes, Corner no) {
    r.mark_if(any_ok, yes);
    r.mark_if(any_fail, no);
  };

  switch (op) {
    case OP_MAP:
      if (small) {
        ok_fail(Corner::map_4k_ok, Corner::map_4k_fail);
        each(1, [&](const Tables::One& b, int) {
          r.mark_if(b.lv2[i2] != 0 && frame(b.lv2[i2]) == 0, Corner::map_over_frame_0);
        });
        each(0, [&](const Tables::One& b, int) {
          r.mark_if(!valid(b.lv2[i2]) && frame(b.lv2[i2]) != 0, Corner::map_onto_swapped_out);
        });
        all_of([&](const Tables::One& b, int) {
          r.mark_if(leaf(b.lv1[i1]), Corner::map_4k_over_huge);
        });
      } else if (huge) {
        r.mark_if(any_ok, Corner::map_huge_ok);
        all_of([&](const Tables::One& b, int) {
          r.mark_if(table_ptr(b.lv1[i1]), Corner::map_huge_over_table);
          r.mark_if(leaf(b.lv1[i1]), Corner::map_huge_over_huge);
        });
      }
      r.mark_if((q.pa & 0xfff) != 0, Corner::map_pa_low_bits);
      r.mark_if((q.pa >> 56) != 0, Corner::map_pa_above_56_bits);
      for (const std::string_view line : lines_of(r.trace)) {
        if (starts_with(line, trace::kLv2)) {
          r.mark_if(frame(hex_at(line.substr(4))) == PPN_LIMIT - 1, Corner::map_4k_frame_limit);
        } else if (starts_with(line, trace::kLv1)) {
          const uint64_t e = hex_at(line.substr(4));
          r.mark_if(leaf(e) && frame(e) >= PPN_LIMIT - BLOCK_ENTRIES, Corner::map_huge_frame_limit);
        }
      }
      break;
    case OP_UPDATE_ATTRIBUTE:
      r.mark_if(small && any_ok, Corner::update_4k_ok);
      r.mark_if(huge && any_ok, Corner::update_huge_ok);
      r.mark_if(!q.r && !q.w && !q.x, Corner::update_to_no_rwx);
      all_of([&](const Tables::One& b, int) {
        // The old byte's a and d, each set alone: the new byte clears both.
        const auto a_d = [&](uint64_t e, Corner a_only, Corner d_only) {
          r.mark_if(has_flag(e, PTE_A) && !has_flag(e, PTE_D), a_only);
          r.mark_if(has_flag(e, PTE_D) && !has_flag(e, PTE_A), d_only);
        };
        if (small) {
          r.mark_if(b.lv2[i2] == 0, Corner::update_never_mapped_4k);
          r.mark_if(b.lv2[i2] != 0 && !valid(b.lv2[i2]), Corner::update_swapped_out);
          a_d(b.lv2[i2], Corner::update_4k_a_set, Corner::update_4k_d_set);
        } else if (huge) {
          r.mark_if(b.lv1[i1] == 0, Corner::update_never_mapped_huge);
          r.mark_if(swapped_out(b.lv1[i1]), Corner::update_swapped_out_huge);
          a_d(b.lv1[i1], Corner::update_huge_a_set, Corner::update_huge_d_set);
        }
      });
      break;
    case OP_UNMAP:
      if (small) ok_fail(Corner::unmap_4k_ok, Corner::unmap_4k_fail);
      if (huge) ok_fail(Corner::unmap_huge_ok, Corner::unmap_huge_fail);
      each(1, [&](const Tables::One& b, int) {
        r.mark_if(small && b.lv2[i2] != 0 && !valid(b.lv2[i2]), Corner::unmap_swapped_out);
        r.mark_if(huge && table_ptr(b.lv1[i1]), Corner::unmap_huge_over_table);
        r.mark_if(small && b.lv2[i2] != 0 && frame(b.lv2[i2]) == 0, Corner::unmap_frame_0);
        r.mark_if(huge && b.lv1[i1] != 0 && !valid(b.lv1[i1]), Corner::unmap_huge_swapped_out);
      });
      break;
    case OP_SWAP_IN: {
      if (small) ok_fail(Corner::swap_in_4k_ok, Corner::swap_in_4k_fail);
      if (huge) ok_fail(Corner::swap_in_huge_ok, Corner::swap_in_huge_fail);
      r.mark_if(has(r.trace, trace::kInvalidLv0), Corner::swap_in_invalid_lv0);
      const size_t messages =
          count_of(r.trace, std::string(kSwapInValid.op) + ":") + invalid_upper_levels(r.trace);
      r.mark_if(huge && static_cast<size_t>(failures) > messages, Corner::swap_in_huge_not_leaf);
      each(1, [&](const Tables::One& b, int) {
        r.mark_if(small && b.lv2[i2] == 0, Corner::swap_in_never_mapped);
        r.mark_if(small && leaf(b.lv1[i1]), Corner::swap_in_4k_under_huge);
      });
      break;
    }
    case OP_SWAP_OUT: {
      if (small) ok_fail(Corner::swap_out_4k_ok, Corner::swap_out_4k_fail);
      if (huge) ok_fail(Corner::swap_out_huge_ok, Corner::swap_out_huge_fail);
      r.mark_if(has(r.trace, trace::kInvalidLv0), Corner::swap_out_invalid_lv0);
      r.mark_if(has(r.trace, trace::kInvalidLv1), Corner::swap_out_invalid_lv1);
      if (static_cast<size_t>(failures) <= invalid_upper_levels(r.trace)) break;
      // A failure without a message: on the processes not known to have
      // passed, what lv1 and lv2 held.
      for (int want : {0, -1}) {
        each(want, [&](const Tables::One& b, int) {
          if (!valid(b.lv0) || !valid(b.lv1[i1])) return;
          r.mark_if(small && leaf(b.lv1[i1]), Corner::swap_out_4k_in_huge);
          r.mark_if(huge && table_ptr(b.lv1[i1]), Corner::swap_out_huge_over_table);
          r.mark_if(small && table_ptr(b.lv1[i1]) && !valid(b.lv2[i2]),
                    Corner::swap_out_4k_invalid);
        });
      }
      break;
    }
    case OP_SWAP_OUT_ALL:
      for (int p = r.first(); p <= r.last(); ++p) reclaim_pass(r, p);
      break;
    case OP_SPLIT:
      ok_fail(Corner::split_ok, Corner::split_fail);
      each(1, [&](const Tables::One& b, int) {
        const uint64_t e = b.lv1[i1];
        r.mark_if(!valid(b.lv0), Corner::split_fresh);
        r.mark_if(e == 0, Corner::split_zero_entry);
        r.mark_if(swapped_out(e), Corner::split_swapped_out);
        r.mark_if(frame(e) + BLOCK_ENTRIES - 1 >= PPN_LIMIT, Corner::split_frame_wrap);
        r.mark_if(frame(e) == PPN_LIMIT - BLOCK_ENTRIES, Corner::split_frame_limit);
      });
      break;
    case OP_SPLIT_ALL:
      for (int p = r.first(); p <= r.last(); ++p) {
        for (uint64_t i = 0; i < LV1_ENTRIES; ++i) {
          const uint64_t e = r.was(p).lv1[i];
          r.mark_if(leaf(e) && table_ptr(live(p, 1, i)), Corner::split_all_splits);
          r.mark_if(swapped_out(e) && live(p, 1, i) == e, Corner::split_all_skips_swapped_out);
        }
      }
      break;
    case OP_PROMOTE: {
      ok_fail(Corner::promote_ok, Corner::promote_fail);
      if (!in_model) break;
      const uint64_t from = i1 * BLOCK_ENTRIES;
      const bool refused_446 = has(r.trace, kPromoteFramesText.view());
      const bool refused_457 = has(r.trace, kPromoteFlagsText.view());
      all_of([&](const Tables::One& b, int p) {
        bool with_a = false, without_a = false, with_w = false, without_w = false;
        bool top_frame_inside = false;
        for (uint64_t k = 0; k < BLOCK_ENTRIES; ++k) {
          const uint64_t e = b.lv2[from + k];
          if (!valid(e)) continue;
          (has_flag(e, PTE_A) ? with_a : without_a) = true;
          (has_flag(e, PTE_W) ? with_w : without_w) = true;
          top_frame_inside |= k + 1 < BLOCK_ENTRIES && frame(e) == PPN_LIMIT - 1;
        }
        r.mark_if(refused_446 && top_frame_inside, Corner::promote_446_frame_limit);
        r.mark_if(refused_457 && with_a && without_a, Corner::promote_457_accessed);
        r.mark_if(refused_457 && !(with_a && without_a), Corner::promote_457_other);
        if (ok[static_cast<size_t>(p)] != 1) {
          promote_refusal(r, b, from, refused_446, refused_457);
          return;
        }
        const bool first_w = has_flag(b.lv2[from], PTE_W);
        r.mark_if(with_w && without_w, Corner::promote_mixed_w);
        r.mark_if(with_w && !first_w, Corner::promote_first_without_w);
        r.mark_if(without_w && first_w, Corner::promote_later_without_w);
        r.mark_if(frame(b.lv2[from]) == PPN_LIMIT - BLOCK_ENTRIES, Corner::promote_frame_limit);
        r.mark_if(leaf(b.lv1[i1]), Corner::promote_over_huge);
      });
      break;
    }
    case OP_PROMOTE_ALL:
      r.mark_if(has(r.trace, "do_promote:"), Corner::promote_all_refusal);
      for (int p = r.first(); p <= r.last(); ++p) {
        for (uint64_t i = 0; i < LV1_ENTRIES; ++i) {
          r.mark_if(table_ptr(r.was(p).lv1[i]) && leaf(live(p, 1, i)),
                    Corner::promote_all_promotes);
          const uint64_t first_page = r.was(p).lv2[i * BLOCK_ENTRIES];
          r.mark_if(leaf(r.was(p).lv1[i]) && valid(first_page) &&
                        live(p, 2, i * BLOCK_ENTRIES) == first_page,
                    Corner::promote_all_skips_huge);
        }
      }
      break;
    default:
      break;
  }
}

// One process's part of an access's trace: its walk lines, ending with
// "access OK, pa: 0x..." or "access failed err: ...".
void access_part(Seen& r, int pid, const std::vector<std::string_view>& part) {
  const Request& q = r.q();
  const uint64_t end = q.va + q.size;
  int walks = 0;
  bool first_huge = false, first_set = false;
  std::string_view last_walk;
  uint64_t last_cur_va = 0;
  bool ok = false;
  uint64_t pa = 0;
  for (const std::string_view line : part) {
    const bool lv2_check = starts_with(line, trace::kCheckLv2);
    const bool huge_check = starts_with(line, trace::kCheckHuge);
    if (lv2_check || huge_check || starts_with(line, trace::kInvalidLv0) ||
        starts_with(line, trace::kInvalidLv1)) {
      ++walks;
      last_walk = line;
      if (!first_set) {
        first_set = true;
        first_huge = huge_check;
      }
    }
    if (lv2_check) {
      const std::string_view rest = line.substr(std::strlen(trace::kCheckLv2));
      const uint64_t e = hex_at(rest);
      r.mark_if((e & PTE_TABLE_MASK) == PTE_V && status_of(word_of(after(rest, trace::kErr))).value == 0,
                Corner::access_entry_without_rwx);
    }
    if (huge_check && walks == 1) {
      const uint64_t e = hex_at(line.substr(std::strlen(trace::kCheckHuge)));
      r.mark_if((frame(e) & 0x1ff & (q.va >> PAGE_SHIFT)) != 0, Corner::access_huge_frame_bits);
    }
    if (starts_with(line, trace::kCurVa)) last_cur_va = hex_at(line.substr(std::strlen(trace::kCurVa)));
    if (starts_with(line, trace::kAccessOk)) {
      ok = true;
      pa = hex_at(line.substr(std::strlen(trace::kAccessOk)));
    }
  }
  if (ok) {
    r.mark(first_huge ? Corner::access_huge_ok : Corner::access_4k_ok);
    r.mark_if(pa == 0, Corner::access_pa_0);
    r.mark_if((pa >> PAGE_SHIFT) == PPN_LIMIT - 1, Corner::access_top_frame);
  } else if (!last_walk.empty()) {
    r.mark_if(walks >= 2, Corner::access_later_page_fails);
    r.mark_if(walks >= 2 && end % PAGE_SIZE == 0 && last_cur_va == end,
              Corner::access_end_on_page_fails);
    if (starts_with(last_walk, trace::kInvalidLv0)) {
      r.mark(Corner::access_invalid_lv0);
    } else if (starts_with(last_walk, trace::kInvalidLv1)) {
      r.mark(Corner::access_invalid_lv1);
      r.mark_if(walks >= 2 && end % HUGE_PAGE_SIZE == 0 &&
                    hex_at(after(last_walk, "at va: ")) == end,
                Corner::access_end_on_block_lv1);
    } else {
      const int32_t err = status_of(word_of(after(last_walk, trace::kErr))).value;
      if (err == -1) {
        r.mark(Corner::access_invalid_lv2);
      } else if (err < 0) {
        const uint32_t bits = static_cast<uint32_t>(-err);
        r.mark_if((bits & ACCESS_ERR_READ) != 0, Corner::access_no_read);
        r.mark_if((bits & ACCESS_ERR_WRITE) != 0, Corner::access_no_write);
        r.mark_if((bits & ACCESS_ERR_EXEC) != 0, Corner::access_no_exec);
        r.mark_if((bits & ACCESS_ERR_USER) != 0, Corner::access_no_user);
        r.mark_if(std::bitset<32>(bits).count() >= 2, Corner::access_several_missing);
        r.mark(starts_with(last_walk, "huge") ? Corner::access_huge_denied
                                               : Corner::access_4k_denied);
      }
    }
  }
  // The accessed and dirty bits of the first page's leaf.
  if (!va_in_model(q.va)) return;
  const uint64_t i1 = VA_I1(q.va), i2 = VA_I2(q.va);
  const Tables::One& b = r.was(pid);
  const bool small = table_ptr(b.lv1[i1]);
  const uint64_t was = small ? b.lv2[i2] : b.lv1[i1];
  const uint64_t now = small ? live(pid, 2, i2) : live(pid, 1, i1);
  const bool sets_a = !has_flag(was, PTE_A) && has_flag(now, PTE_A);
  const bool sets_d = !has_flag(was, PTE_D) && has_flag(now, PTE_D);
  r.mark_if(sets_a, Corner::access_sets_a);
  r.mark_if(sets_d, Corner::access_sets_d);
  r.mark_if(sets_d && !has_flag(now, PTE_A), Corner::access_write_not_a);
  r.mark_if(q.r && sets_d && !has_flag(now, PTE_A), Corner::access_read_write_not_a);
  r.mark_if(q.x && !q.w && sets_a, Corner::access_exec_sets_a);
  r.mark_if(!small && sets_d && !has_flag(now, PTE_A), Corner::access_huge_write_not_a);
  r.mark_if(!ok && walks >= 2 && (sets_a || sets_d), Corner::access_fails_keeps_bit);
}

void access(Seen& r) {
  const Request& q = r.q();
  r.mark(kOpCorners[OP_MACC][q.pid == -1 ? 0 : 1]);
  r.mark_if(r.trace_hex_before && has(r.trace, trace::kHeader + std::to_string(OP_MACC) + "\n"), Corner::header_dec_after_hex);
  r.mark_if(!q.r && !q.w && !q.x && !q.u, Corner::access_no_kinds);
  const uint64_t end = q.va + q.size;
  r.mark_if(q.size == 0, Corner::access_size_0);
  if (q.size != 0) {
    r.mark_if(end % PAGE_SIZE == 0, Corner::access_end_on_page);
    // Just past a boundary the access crosses: it starts before it.
    r.mark_if(end % PAGE_SIZE == 1 && q.va < end - 1, Corner::access_end_past_page);
    r.mark_if(end % PAGE_SIZE == PAGE_SIZE - 1, Corner::access_end_before_page);
    r.mark_if(end % HUGE_PAGE_SIZE == 0, Corner::access_end_on_block);
    r.mark_if(end % HUGE_PAGE_SIZE == 1 && q.va < end - 1, Corner::access_end_past_block);
    r.mark_if(end % HUGE_PAGE_SIZE == HUGE_PAGE_SIZE - 1, Corner::access_end_before_block);
  }
  r.mark_if(end == MODEL_MASK, Corner::access_model_end);
  // An access leaving the modelled 8 MiB is refused with a diagnostic of
  // ptsim's own; its outcome is no corner's.
  if (!r.diag.empty()) return;
  std::vector<std::string_view> part;
  int pid = r.first();
  for (const std::string_view line : lines_of(r.trace)) {
    part.push_back(line);
    if (starts_with(line, trace::kAccessOk) || starts_with(line, trace::kAccessFailed)) {
      access_part(r, pid++, part);
      part.clear();
    }
  }
}

// The request the run stops at: an unsupported op_type.
void stop(Seen& r) {
  const int32_t op = r.q().op_type;
  r.mark(Corner::unsupported_op);
  r.mark_if(op < 0, Corner::unsupported_op_negative);
  const std::string_view shown = word_of(after(r.diag, diag::kUnsupportedOpType));
  r.mark(shown == std::to_string(op) ? Corner::unsupported_op_dec : Corner::unsupported_op_hex);
  r.mark_if(r.trace_hex_before && has(r.trace, trace::kHeader + std::to_string(op) + "\n"),
            Corner::header_dec_after_hex);
}

}  // namespace

FileCoverage cover_request_file(int fd) {
  FileCoverage fc;
  LibraryCapture capture;
  Replay rp(fd);
  Tables before;
  before.take_live();  // the replay cleared the tables
  Replay::Step step;
  bool stopped_by_op = false;
  Corners hit;
  while (true) {
    const bool hex_before = global_out->hex_mode();
    if (!rp.step(step)) break;
    const std::string trace = capture.take_trace(), diag = capture.take_diag();
    hit.reset();
    Seen seen{step, trace, diag, hex_before, before, hit};
    switch (step.kind) {
      case Replay::Kind::skipped:
        skipped_form(step.text, hit);
        break;
      case Replay::Kind::maintenance:
        maintenance(seen);
        request_form(step.text, step.req.op_type, hit);
        before.take_live();
        break;
      case Replay::Kind::access:
        access(seen);
        request_form(step.text, step.req.op_type, hit);
        before.take_live();
        break;
      case Replay::Kind::refused:
        if (step.req.op_type < 0 || step.req.op_type > OP_LAST) {
          stop(seen);
          stopped_by_op = true;
        } else {
          fc.malformed_line = step.line_no;
          fc.malformed_why = step.why;
          fc.malformed_text = std::string(step.text);
        }
        break;
      case Replay::Kind::not_run:
        if (stopped_by_op) hit.set(static_cast<size_t>(Corner::stop_lines_after));
        break;
    }
    for (size_t c = 0; c < kCornerCount; ++c) fc.times[c] += hit[c];
  }
  fc.lines = rp.lines_read();
  fc.read_error = rp.error();
  if (fc.read_error == 0 && rp.stop_line() == 0 && ends_without_line_feed(fd)) {
    ++fc.times[static_cast<size_t>(Corner::form_no_final_lf)];
  }
  return fc;
}

}  // namespace ptsim::inspect
