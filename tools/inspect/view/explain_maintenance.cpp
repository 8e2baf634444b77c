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
#include "view/explain_rules.h"

namespace ptsim::inspect::rule_book {

namespace {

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
          look(1, i1, true);
          note("the huge page is written into lv1, whatever it held");
          return;
        }
        look(1, i1);
        const uint64_t e2 = look(2, i2, true);
        if (PageTableEntry{e2}.ppn() != 0) {
          p_.frame = hex_of(PageTableEntry{e2}.ppn());
          fail(kMapTaken);
        }
        return;
      }
      case OP_UNMAP: {
        if (!size_ok(0) || !va_ok()) return;
        look(0, i0);
        if (huge) {
          if (look(1, i1, true) == 0) fail(kUnmapEmptyLv1);
          return;
        }
        look(1, i1);
        if (look(2, i2, true) == 0) fail(kUnmapEmptyLv2);
        return;
      }
      case OP_UPDATE_ATTRIBUTE:
        if (!size_ok(0) || !va_ok()) return;
        look(huge ? 1 : 2, huge ? i1 : i2, true);
        note("the flag byte is replaced whatever the entry holds");
        return;
      case OP_SWAP_IN: {
        if (!size_ok(0) || !va_ok()) return;
        if (stops_at(!PageTableEntry{look(0, i0)}.is_valid(), kInvalidLv0)) return;
        const PageTableEntry e1{look(1, i1)};
        if (huge) {
          stop_here();
          if (e1.is_valid()) {
            fail(kSwapIn326);
          } else {
            PageTableEntry with_v = e1;
            with_v.set_flag(PTE_V);
            if (!with_v.is_leaf()) fail(kSwapInNotLeaf);
          }
          return;
        }
        if (stops_at(!e1.is_valid(), kSwapIn337)) return;
        if (PageTableEntry{look(2, i2, true)}.is_valid()) fail(kSwapIn342);
        return;
      }
      case OP_SWAP_OUT: {
        if (!size_ok(0) || !va_ok()) return;
        if (stops_at(!PageTableEntry{look(0, i0)}.is_valid(), kInvalidLv0)) return;
        const PageTableEntry e1{look(1, i1)};
        if (stops_at(!e1.is_valid(), kInvalidLv1)) return;
        if (huge) {
          stop_here();
          if (e1.is_table()) fail(kSwapOutTable);
          return;
        }
        if (stops_at(!e1.is_table(), kSwapOutHuge)) return;
        if (!PageTableEntry{look(2, i2, true)}.is_valid()) fail(kSwapOutInvalid);
        return;
      }
      case OP_SWAP_OUT_ALL:
        for (uint64_t b = 0; b < LV1_ENTRIES; ++b) {
          const PageTableEntry e1{look(1, b)};
          if (!e1.is_valid()) {
            note("block " + std::to_string(b) + ": lv1 entry not valid, skipped");
          } else if (!e1.is_table()) {
            note("block " + std::to_string(b) + ": a huge page, " +
                 ((e1.raw & PTE_A) != 0 ? "kept (a set)" : "swapped out if a is clear"));
          } else {
            note("block " + std::to_string(b) +
                 ": a table pointer: each valid page of its lv2 block whose a is clear is "
                 "swapped out");
          }
        }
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
    const PageTableEntry e1{look(1, b, true)};
    p_.i1 = std::to_string(b);
    if (e1.is_table()) {
      const int32_t saved = part_.status;
      fail(kSplit516);
      if (!counts) part_.status = saved;
      return;
    }
    note("block " + std::to_string(b) + ": lv1[" + std::to_string(b) +
         "] becomes a table pointer; lv2[" + std::to_string(b * BLOCK_ENTRIES) + "-" +
         std::to_string(b * BLOCK_ENTRIES + BLOCK_ENTRIES - 1) + "] get frames " +
         hex_of(e1.ppn()) + " on and flags " + flag_letters(e1.raw));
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
      stop_here();
      note("block " + std::to_string(b) + ": its 512 pages become one huge page at frame " +
           hex_of(e0.ppn()) + "; the block's lv2 entries are emptied");
      return;
    }
    look(2, at, true);
    p_.index = std::to_string(at);
    const int32_t saved = part_.status;
    fail(rule);
    if (!counts) part_.status = saved;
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
