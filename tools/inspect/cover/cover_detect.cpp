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
#include "cover/seen.h"
#include "cover/text.h"
#include "format/diagnostics.h"
#include "format/trace.h"
#include "page_table/page_table.h"
#include "replay/refusal_text.h"
#include "replay/replay.h"

namespace ptsim::inspect {

namespace detect {

namespace {


// The numbered refusals of the trace: "name:N ERROR.", N in the base the
// trace was in.
void refusals(Seen& r) {
  // Pairs a refusal's text with its corner; decimal tells whether the text carries its number in
  // decimal, which the check at the end needs.
  struct Numbered {
    RefusalText text;
    Corner corner;
    bool decimal;
  };
  // Each refusal is looked for in both bases, since its digits depend on the trace: 326 is 146 in
  // hex.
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
  // One trace can hold several of these, so t is moved past each match until none is left.
  for (std::string_view t = r.trace; has(t, kPromoteInvalidPageText.view());) {
    t = after(t, kPromoteInvalidPageText.view());
    uint64_t index = 0;
    // Reads the digits right after the text and stops at the first other character. An index of
    // 515 marks all three corners below, being past 10 and past the 512 pages of the first block.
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
  // Decimal digits although the stream was in hex before the request mean that the base was
  // switched back in between.
  r.mark_if(decimal && r.trace_hex_before, Corner::refusal_after_hex);
}

// The diagnostics of a wrong size.
void size_messages(Seen& r) {
  const int op = r.q().op_type;
  static constexpr std::string_view kPage = diag::kUnsupportedPageSize;
  static constexpr std::string_view kSplit = diag::kUnsupportedSplitSize;
  static constexpr std::string_view kPromotion = diag::kUnsupportedPromotionSize;
  // Stays empty when none of the three messages was found, which ends the function before the size
  // tests.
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
    // Sizes are compared as hex text: 200000 is 2 MiB, the huge page, and 1000 is 4 KiB.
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
  // Eight hex digits hold 32 bits, so a ninth, as in 100000000, means a larger value.
  r.mark_if(size_text.size() > 8, Corner::size_above_32_bits);
}

// Which processes a maintenance request succeeded on: 1, 0, or -1 when the
// trace and the entries do not tell.  The trailer gives the sum; a request
// on all three that neither all passed nor all failed is told apart by the
// processes whose entries it changed, since a successful operation changes
// them and a failed one leaves them (its lv2 entry, for a map).
std::array<int, NUM_PROCS> outcomes(const Seen& r, int32_t ret, bool in_model) {
  // Unknown until shown otherwise: a process left at -1 is passed over by the tests that ask for 1
  // or 0.
  std::array<int, NUM_PROCS> ok{-1, -1, -1};
  const Request& q = r.q();
  if (q.pid != -1) {
    ok[static_cast<size_t>(q.pid)] = ret == 0;
    return ok;
  }
  // 0 or -3 leaves no doubt: with -1 per failure, all three passed or all three failed.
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
    // For a map only lv2 is compared, because a map that fails may still have changed an upper
    // level.
    bool c = b.lv2[i2] != live(p, 2, i2);
    if (q.op_type != OP_MAP) {
      c = c || b.lv0 != live(p, 0, 0) || b.lv1[i1] != live(p, 1, i1);
      // A promotion is also watched at the block's first page, as q.va may lie elsewhere in the
      // block.
      if (q.op_type == OP_PROMOTE) c = c || b.lv2[i1 * BLOCK_ENTRIES] != live(p, 2, i1 * BLOCK_ENTRIES);
    }
    changed[static_cast<size_t>(p)] = c;
    n += c;
  }
  // The changes are believed if their number fits the sum: ret -2 leaves 3 - 2 = 1 success, so
  // exactly one process must have changed. Otherwise all stay at -1.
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
      // Still valid afterwards means kept. The a and d tested beside it are the old ones, so it
      // does not matter if the pass changed them.
      const bool kept = valid(live(p, 1, blk));
      r.mark_if(!kept, Corner::reclaim_evicts_huge);
      r.mark_if(!kept && !a && !d, Corner::reclaim_evicts_huge_clean);
      r.mark_if(!kept && !a && d, Corner::reclaim_evicts_huge_dirty);
      r.mark_if(kept && a && !d, Corner::reclaim_keeps_huge_accessed);
      r.mark_if(kept && a && d, Corner::reclaim_keeps_huge_accessed_dirty);
    }
    // lv2 is one flat array, so it can hold pages even for a block whose lv1 entry is no table;
    // block 1 covers indices 512 to 1023.
    for (uint64_t k = 0; k < BLOCK_ENTRIES; ++k) {
      const uint64_t i = blk * BLOCK_ENTRIES + k, e = b.lv2[i];
      if (!valid(e)) continue;
      const bool a = has_flag(e, PTE_A), d = has_flag(e, PTE_D);
      const bool kept = valid(live(p, 2, i));
      // Without a table the pass does not look at these pages, so they count as skipped and not as
      // kept; the continue holds them back from the tests below.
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
    // An invalid page is where the scan stopped; refusals has its own corners for that message, so
    // nothing is added here.
    if (!valid(e)) return;
    if (k != 0 && frame(e) != frame(b.lv2[from + k - 1]) + 1) {
      // After frame 2^44 - 1 no frame follows: promote-446-frame-limit.
      const uint64_t prev = frame(b.lv2[from + k - 1]);
      if (prev == PPN_LIMIT - 1) return;
      // After frame 7 only 8 fits: 10 is a gap, while 5, or 7 again, is descending.
      r.mark_if(refused_446 && frame(e) > prev + 1, Corner::promote_446_gap);
      r.mark_if(refused_446 && frame(e) <= prev, Corner::promote_446_descending);
      return;
    }
    // The merged byte differs from the first page's in w alone.
    const uint8_t diff = static_cast<uint8_t>((e ^ first) & 0xff & ~uint64_t{PTE_W});
    if (diff == 0) continue;
    // diff & (diff - 1) drops the lowest set bit, so anything left means several flags differ:
    // 0x42 & 0x41 is 0x40. No single flag is then the cause, and no corner is marked.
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
      // Just one of the two pages has the flag: if it is this one, the first page lacks it.
      r.mark(has_flag(e, f.flag) ? f.first_without : f.later_without);
    }
    return;
  }
}

}  // namespace


// Runs the tests shared by the op types first (refusals, size messages, trailer), then those of
// the one op_type, which compare the entries before the request with the live ones. It must run
// before the caller takes its next snapshot, or the two would be equal.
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
  // One failure gives -1 whether one process ran or three, so just -2 and -3 are taken as sums
  // over processes.
  const bool sum = ret.value == -2 || ret.value == -3;
  // A ret of 0 reads the same in both bases, so only a failure can show which one was used.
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
    // A request with a wrong size is done here: its corners come from the message, not from the
    // entries.
    return;
  }

  // A va outside the modelled 8 MiB is refused in a way of ptsim's own,
  // which no corner describes.
  const bool in_model = va_in_model(q.va);
  if (!in_model) return;
  const bool small = q.size == PAGE_SIZE, huge = q.size == HUGE_PAGE_SIZE;
  const int procs = q.pid == -1 ? NUM_PROCS : 1;
  // ret is minus the number of failures: three processes with ret -2 give 3 - 2 = 1 passed, so
  // any_ok and any_fail both hold.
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
  // One request can mark both, when it passes on some processes and fails on others.
  const auto ok_fail = [&](Corner yes, Corner no) {
    r.mark_if(any_ok, yes);
    r.mark_if(any_fail, no);
  };

  switch (op) {
    case OP_MAP:
      if (small) {
        ok_fail(Corner::map_4k_ok, Corner::map_4k_fail);
        each(1, [&](const Tables::One& b, int) {
          // An entry never mapped has frame 0 too, so the test for a nonzero entry is what tells a
          // page mapped to frame 0 from it.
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
          // An lv1 entry can also point to a table, which leaf(e) keeps out; the range covers the
          // last 512 frames.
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
          // Zero means never mapped; invalid but not zero means swapped out, as the entry keeps
          // some of its other bits.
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
      // Counts the failures that wrote a message. With two failures and one message, one failed
      // silently, which is how an entry that is not a leaf shows.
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
      // When the messages cover all the failures, the tests above have named the cause, and the
      // break leaves the switch.
      if (static_cast<size_t>(failures) <= invalid_upper_levels(r.trace)) break;
      // A failure without a message: on the processes not known to have
      // passed, what lv1 and lv2 held.
      for (int want : {0, -1}) {
        each(want, [&](const Tables::One& b, int) {
          // Invalid upper levels write their own message, so such a process is not the silent one.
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
        // The last of the 512 pages would need frame(e) + 511. At PPN_LIMIT - 512 that is
        // PPN_LIMIT - 1, which still fits and marks the corner below, not this one.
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
      // Index of the block's first page: any va in block 1 gives 512.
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
          // The last page may hold the top frame, as no page of the block has to follow it; hence
          // the test on k + 1.
          top_frame_inside |= k + 1 < BLOCK_ENTRIES && frame(e) == PPN_LIMIT - 1;
        }
        r.mark_if(refused_446 && top_frame_inside, Corner::promote_446_frame_limit);
        r.mark_if(refused_457 && with_a && without_a, Corner::promote_457_accessed);
        r.mark_if(refused_457 && !(with_a && without_a), Corner::promote_457_other);
        // Refused and unknown (-1) both go to promote_refusal, which marks nothing unless the
        // trace shows a refusal.
        if (ok[static_cast<size_t>(p)] != 1) {
          promote_refusal(r, b, from, refused_446, refused_457);
          return;
        }
        // w may differ between the pages of a promotion that passes, so the first page is set
        // against the rest.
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
          // For a block that was already huge, a valid first page that has not changed shows that
          // the block was passed over.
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


}  // namespace detect

// Steps the replay one line at a time, gathers the corners of that line in hit and adds them to
// the totals. before has to hold the tables as they stood ahead of the step, so it is renewed
// after the tests of a request that ran.
FileCoverage cover_request_file(int fd) {
  using namespace detect;
  FileCoverage fc;
  LibraryCapture capture;
  Replay rp(fd);
  Tables before;
  before.take_live();  // the replay cleared the tables
  Replay::Step step;
  bool stopped_by_op = false;
  Corners hit;
  while (true) {
    // Read ahead of the step, which may itself change the stream's base.
    const bool hex_before = global_out->hex_mode();
    if (!rp.step(step)) break;
    const std::string trace = capture.take_trace(), diag = capture.take_diag();
    // hit starts empty for each line, so a corner that one line marks several times adds just 1.
    hit.reset();
    Seen seen{step, trace, diag, hex_before, before, hit};
    switch (step.kind) {
      case Replay::Kind::skipped:
        skipped_form(step.text, hit);
        break;
      case Replay::Kind::maintenance:
        maintenance(seen);
        request_form(step.text, step.req.op_type, hit);
        // Must follow the tests: taken earlier, before would equal the live tables and no change
        // would show.
        before.take_live();
        break;
      case Replay::Kind::access:
        access(seen);
        request_form(step.text, step.req.op_type, hit);
        before.take_live();
        break;
      case Replay::Kind::refused:
        // A refused line is one of two things: an op_type outside 0 to OP_LAST has corners of its
        // own, while any other refusal is handed to the caller as a malformed line and marks no
        // corner.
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
        // Lines after a malformed line count for nothing; stopped_by_op limits this corner to a
        // stop at an unsupported op_type.
        if (stopped_by_op) hit.set(static_cast<size_t>(Corner::stop_lines_after));
        break;
    }
    for (size_t c = 0; c < kCornerCount; ++c) fc.times[c] += hit[c];
  }
  fc.lines = rp.lines_read();
  fc.read_error = rp.error();
  // The missing line feed counts only if the replay got to the end of the file: a failed read or
  // an earlier stop rules it out.
  if (fc.read_error == 0 && rp.stop_line() == 0 && ends_without_line_feed(fd)) {
    ++fc.times[static_cast<size_t>(Corner::form_no_final_lf)];
  }
  return fc;
}

}  // namespace ptsim::inspect
