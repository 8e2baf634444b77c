// The rules of the maintenance operations as explain reads them: map,
// unmap, update_attribute, swap_in, swap_out and swap_out_all, split and
// promotion, one block or all, each check in ptsim's order.
#include "view/explain_rules.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "format/diagnostics.h"
#include "format/ops.h"
#include "format/trace.h"
#include "replay/entries.h"
#include "replay/refusal_text.h"

namespace ptsim::inspect::rule_book {

namespace {

// The permissions among r, w, x a flag byte has: "r and w".
std::string permissions_of(uint64_t raw) {
  std::string out;
  for (const auto& [bit, name] : {std::pair{PTE_R, "r"}, {PTE_W, "w"}, {PTE_X, "x"}}) {
    if ((raw & bit) == 0) continue;
    out += out.empty() ? name : std::string(" and ") + name;
  }
  return out;
}

class Reader {
 public:
  Reader(const Request& q, int pid, const Entries& entries, Part& part)
      : q_(q), pid_(pid), e_(entries), part_(part) {
    p_.op = op_name(q.op_type);
    p_.size = hex_of(q.size);
    p_.va = hex_of(q.va);
    p_.pid = std::to_string(pid);
    p_.i1 = std::to_string(VA_I1(q.va));
    part_.pid = pid;
  }

  // Looks at one entry: traces it in the text and marks its slot.
  uint64_t look(int level, uint64_t index, bool stop = false) {
    const uint64_t raw = e_.before(pid_, level, index);
    const int slot = slot_id(pid_, level, static_cast<int>(index));
    part_.consulted.push_back(slot);
    if (stop) part_.stops.push_back(slot);
    part_.lines.push_back("  " + describe(level, index, raw) + (stop ? "  <- stops here" : ""));
    return raw;
  }
  // Marks the last entry looked at as where the operation stopped.
  void stop_here() {
    if (part_.consulted.empty()) return;
    part_.stops.push_back(part_.consulted.back());
    part_.lines.back() += "  <- stops here";
  }
  int32_t fail(int rule) {
    part_.rules.push_back(rule);
    part_.lines.push_back("  " + fill(kRules[rule].says, p_));
    part_.status = -1;
    return -1;
  }
  void note(const std::string& s) { part_.lines.push_back("  " + s); }
  // Says what decided an operation that went through, naming entry.
  void decided(DecisionId d, int level, uint64_t index) {
    p_.entry = entry_name(level, index);
    note(fill(kDecisions[d], p_));
  }
  void decided(DecisionId d) { note(fill(kDecisions[d], p_)); }
  Params& params() { return p_; }

  // The size and va checks every operation with a size makes first.
  bool size_ok(uint64_t want) {
    const bool ok = want == 0 ? q_.size == PAGE_SIZE || q_.size == HUGE_PAGE_SIZE : q_.size == want;
    if (ok) return true;
    fail(want == 0 ? kBadPageSize : want == PAGE_SIZE ? kBadSplitSize : kBadPromotionSize);
    return false;
  }
  bool va_ok() {
    if (va_in_model(q_.va)) return true;
    fail(kVaOutside);
    return false;
  }

  void run() {
    const uint64_t va = q_.va, i0 = VA_I0(va), i1 = VA_I1(va), i2 = VA_I2(va);
    const bool huge = q_.size == HUGE_PAGE_SIZE;
    switch (q_.op_type) {
      case OP_MAP: {
        if (!size_ok(0) || !va_ok()) return;
        look(0, i0);
        if (huge) {
          look(1, i1);
          decided(kMapHuge, 1, i1);
          return;
        }
        look(1, i1);
        const uint64_t e2 = look(2, i2);
        if (PageTableEntry{e2}.ppn() != 0) {
          stop_here();
          p_.frame = hex_of(PageTableEntry{e2}.ppn());
          fail(kMapTaken);
        } else {
          decided(kMapFree, 2, i2);
        }
        return;
      }
      case OP_UNMAP: {
        if (!size_ok(0) || !va_ok()) return;
        look(0, i0);
        if (huge) {
          if (!stops_at(look(1, i1) == 0, kUnmapEmptyLv1)) decided(kUnmapCleared, 1, i1);
          return;
        }
        look(1, i1);
        if (!stops_at(look(2, i2) == 0, kUnmapEmptyLv2)) decided(kUnmapCleared, 2, i2);
        return;
      }
      case OP_UPDATE_ATTRIBUTE:
        if (!size_ok(0) || !va_ok()) return;
        update(huge ? 1 : 2, huge ? i1 : i2);
        return;
      case OP_SWAP_IN: {
        if (!size_ok(0) || !va_ok()) return;
        if (stops_at(!PageTableEntry{look(0, i0)}.is_valid(), kInvalidLv0)) return;
        const PageTableEntry e1{look(1, i1)};
        if (huge) {
          PageTableEntry with_v = e1;
          with_v.set_flag(PTE_V);
          if (stops_at(e1.is_valid(), kSwapIn326) ||
              stops_at(!with_v.is_leaf(), kSwapInNotLeaf)) {
            return;
          }
          p_.what = permissions_of(e1.raw);
          decided(kSwapInHuge, 1, i1);
          return;
        }
        if (stops_at(!e1.is_valid(), kSwapIn337)) return;
        if (!stops_at(PageTableEntry{look(2, i2)}.is_valid(), kSwapIn342)) {
          decided(kSwapInLv2, 2, i2);
        }
        return;
      }
      case OP_SWAP_OUT: {
        if (!size_ok(0) || !va_ok()) return;
        if (stops_at(!PageTableEntry{look(0, i0)}.is_valid(), kInvalidLv0)) return;
        const PageTableEntry e1{look(1, i1)};
        if (stops_at(!e1.is_valid(), kInvalidLv1)) return;
        if (huge) {
          if (stops_at(e1.is_table(), kSwapOutTable)) return;
          p_.what = "huge page";
          decided(kSwapOutDone, 1, i1);
          return;
        }
        if (stops_at(!e1.is_table(), kSwapOutHuge)) return;
        if (!stops_at(!PageTableEntry{look(2, i2)}.is_valid(), kSwapOutInvalid)) {
          p_.what = "4 KiB page";
          decided(kSwapOutDone, 2, i2);
        }
        return;
      }
      case OP_SWAP_OUT_ALL:
        for (uint64_t b = 0; b < LV1_ENTRIES; ++b) reclaim_block(b);
        return;
      case OP_SPLIT:
        if (!size_ok(PAGE_SIZE) || !va_ok()) return;
        split_block(i1, true);
        return;
      case OP_SPLIT_ALL:
        if (!size_ok(PAGE_SIZE)) return;
        each_block([](PageTableEntry e1) { return e1.is_leaf(); },
                   [this](uint64_t b) { split_block(b, false); }, "not a huge page");
        return;
      case OP_PROMOTE:
        if (!size_ok(HUGE_PAGE_SIZE) || !va_ok()) return;
        promote_block(i1, true);
        return;
      case OP_PROMOTE_ALL:
        if (!size_ok(HUGE_PAGE_SIZE)) return;
        each_block([](PageTableEntry e1) { return e1.is_table(); },
                   [this](uint64_t b) { promote_block(b, false); }, "not a table pointer");
        return;
      default: return;
    }
  }

 private:
  // A refusal that ends the operation at the entry looked at last: when
  // refused, marks the stop and fails with rule.  Returns refused.
  bool stops_at(bool refused, RuleId rule) {
    if (refused) {
      stop_here();
      fail(rule);
    }
    return refused;
  }

  // The blocks of an _all request in order: each whose lv1 entry (before
  // the request) qualifies is handled as the single request would; any
  // other is looked at and noted as skipped, being `not_one`.
  template <class Qualifies, class Handle>
  void each_block(Qualifies qualifies, Handle handle, const char* not_one) {
    for (uint64_t b = 0; b < LV1_ENTRIES; ++b) {
      if (qualifies(PageTableEntry{e_.before(pid_, 1, b)})) {
        handle(b);
      } else {
        look(1, b);
        note("block " + std::to_string(b) + ": " + not_one + ", skipped");
      }
    }
  }

  // One block's split; counts towards the status only for a single split.
  void split_block(uint64_t b, bool counts) {
    const PageTableEntry e1{look(1, b)};
    p_.i1 = std::to_string(b);
    if (e1.is_table()) {
      stop_here();
      const int32_t saved = part_.status;
      fail(kSplit516);
      if (!counts) part_.status = saved;
      return;
    }
    p_.what = "lv2[" + std::to_string(b * BLOCK_ENTRIES) + "-" +
              std::to_string(b * BLOCK_ENTRIES + BLOCK_ENTRIES - 1) + "] get frames " +
              hex_of(e1.ppn()) + " on and its flags " + flag_letters(e1.raw);
    decided(kSplitDone, 1, b);
  }

  void promote_block(uint64_t b, bool counts) {
    look(1, b);
    p_.i1 = std::to_string(b);
    const uint64_t first = b * BLOCK_ENTRIES;
    const PageTableEntry e0{e_.before(pid_, 2, first)};
    int rule = -1;
    uint64_t at = first;
    for (uint64_t k = 0; k < uint64_t{BLOCK_ENTRIES} && rule < 0; ++k) {
      at = first + k;
      const PageTableEntry e{e_.before(pid_, 2, at)};
      if (!e.is_valid()) {
        rule = kPromote442;
      } else if (k > 0 && e.ppn() != PageTableEntry{e_.before(pid_, 2, at - 1)}.ppn() + 1) {
        rule = kPromote446;
        p_.frame = hex_of(e.ppn());
        p_.prev = hex_of(PageTableEntry{e_.before(pid_, 2, at - 1)}.ppn());
      } else if ((e.attr_bits() | PTE_W) != (e0.attr_bits() | PTE_W)) {
        rule = kPromote457;
        p_.flags = flag_letters(e.raw);
        p_.first = flag_letters(e0.raw);
      }
    }
    if (rule < 0) {
      promoted(b);
      return;
    }
    look(2, at, true);
    p_.index = std::to_string(at);
    const int32_t saved = part_.status;
    fail(rule);
    if (!counts) part_.status = saved;
  }

  // What a promotion that passed every check made: the huge page takes the
  // first page's frame and flags, without w when any page lacks it, and the
  // first page lacking w is what took it off.
  void promoted(uint64_t b) {
    const uint64_t first = b * BLOCK_ENTRIES;
    const PageTableEntry e0{look(2, first)};
    p_.first = hex_of(e0.ppn());
    p_.frame = hex_of(PageTableEntry{e_.before(pid_, 2, first + BLOCK_ENTRIES - 1)}.ppn());
    decided(kPromoteScan);
    uint8_t merged = e0.attr_bits();
    uint64_t lacking = first + BLOCK_ENTRIES;
    for (uint64_t at = first; at < first + BLOCK_ENTRIES; ++at) {
      const uint8_t flags = PageTableEntry{e_.before(pid_, 2, at)}.attr_bits();
      if ((flags & PTE_W) == 0 && lacking == first + BLOCK_ENTRIES) lacking = at;
      merged = static_cast<uint8_t>(merged & (flags | ~PTE_W));
    }
    bool same = true;
    for (uint64_t at = first + 1; at < first + BLOCK_ENTRIES && same; ++at) {
      same = PageTableEntry{e_.before(pid_, 2, at)}.attr_bits() == e0.attr_bits();
    }
    if (same) {
      p_.flags = flag_letters(merged);
      decided(kPromoteSameFlags);
    } else {
      if (lacking != first) look(2, lacking);
      p_.first = flag_letters(e0.raw);
      decided(kPromoteLacksW, 2, lacking);
    }
    p_.frame = hex_of(e0.ppn());
    p_.flags = flag_letters(merged);
    decided(kPromoteDone);
  }

  // One block of a reclaim pass: a huge page is kept when its a is set and
  // swapped out otherwise; under a table pointer each valid page of the
  // block is, the same way.  At most kNamed pages of each outcome are named.
  void reclaim_block(uint64_t b) {
    const PageTableEntry e1{look(1, b)};
    p_.i1 = std::to_string(b);
    const auto one = [this](int level, uint64_t index, PageTableEntry e) {
      decided(!evictable(e)                  ? kReclaimKept
              : (e.raw & PTE_D) != 0 ? kReclaimEvictedDirty
                                     : kReclaimEvicted,
              level, index);
    };
    if (!e1.is_valid()) {
      decided(kReclaimSkipped, 1, b);
      return;
    }
    if (!e1.is_table()) {
      one(1, b, e1);
      return;
    }
    constexpr size_t kNamed = 8;
    std::vector<uint64_t> kept, out;
    for (uint64_t at = b * BLOCK_ENTRIES; at < (b + 1) * BLOCK_ENTRIES; ++at) {
      const PageTableEntry e{e_.before(pid_, 2, at)};
      if (e.is_valid()) (evictable(e) ? out : kept).push_back(at);
    }
    note("block " + std::to_string(b) + ": lv1[" + std::to_string(b) +
         "] is a table pointer: of the " + std::to_string(kept.size() + out.size()) +
         " valid pages of its block, " + std::to_string(kept.size()) + " kept and " +
         std::to_string(out.size()) + " swapped out");
    for (const std::vector<uint64_t>* pages : {&kept, &out}) {
      for (size_t k = 0; k < pages->size() && k < kNamed; ++k) {
        const uint64_t at = (*pages)[k];
        look(2, at);
        one(2, at, PageTableEntry{e_.before(pid_, 2, at)});
      }
      if (pages->size() > kNamed) {
        note("and " + std::to_string(pages->size() - kNamed) + " more " +
             (pages == &kept ? "kept" : "swapped out") + " by the same rule");
      }
    }
  }

  // An attribute update: the byte replaced whole, the permissions it gives
  // and takes, the a and d it clears, the v it sets.
  void update(int level, uint64_t index) {
    const uint64_t raw = look(level, index);
    const uint8_t old = PageTableEntry{raw}.attr_bits(), now = leaf_attr_of(q_).bits;
    p_.old = flag_letters(old) + " (" + hex_of(old) + ")";
    p_.now = flag_letters(now) + " (" + hex_of(now) + ")";
    decided(kUpdateReplaced, level, index);
    std::string kept, given, taken;
    const std::pair<uint8_t, const char*> perms[] = {
        {PTE_R, "r"}, {PTE_W, "w"}, {PTE_X, "x"}, {PTE_U, "u"}};
    for (const auto& [bit, name] : perms) {
      std::string& to = (old & bit) != 0 ? ((now & bit) != 0 ? kept : taken)
                                         : ((now & bit) != 0 ? given : kept);
      if ((old & bit) == 0 && (now & bit) == 0) continue;
      to += to.empty() ? name : std::string(", ") + name;
    }
    std::string says;
    const auto part = [&says](const std::string& flags, const char* what) {
      if (flags.empty()) return;
      says += (says.empty() ? "" : "; ") + flags + " " + what;
    };
    part(kept, "kept");
    part(given, "given");
    part(taken, "taken off");
    note(says.empty() ? "it gives none of r, w, x, u, as before" : "permissions: " + says);
    const uint8_t ad = old & (PTE_A | PTE_D);
    if (ad != 0) {
      p_.what = ad == (PTE_A | PTE_D) ? "a and d" : ad == PTE_A ? "a" : "d";
      decided(kUpdateClearsAccess);
    } else {
      decided(kUpdateAccessClear);
    }
    if (raw == 0) {
      decided(kUpdateEmptySlot);
    } else if ((old & PTE_V) == 0) {
      decided(kUpdateValidAgain);
    }
  }

  const Request& q_;
  int pid_;
  const Entries& e_;
  Part& part_;
  Params p_;
};

}  // namespace

void explain_maintenance_part(const Request& q, int pid, const Entries& entries, Part& part) {
  Reader(q, pid, entries, part).run();
}

}  // namespace ptsim::inspect::rule_book
