// Huge pages: splitting a 2 MiB leaf into 512 pages and promoting them back.
#include <string>

#include "format/diagnostics.h"
#include "format/refusals.h"
#include "page_table/page_table.h"

namespace ptsim {

namespace {

bool split_size_ok(const uint64_t& size) {
  if (size == PAGE_SIZE) return true;
  *global_err << hex << diag::kUnsupportedSplitSize << size << endl;
  return false;
}

bool promotion_size_ok(const uint64_t& size) {
  if (size == HUGE_PAGE_SIZE) return true;
  *global_err << hex << diag::kUnsupportedPromotionSize << size << endl;
  return false;
}

// Traces one of promotion's numbered refusals in the trace's current base.
int32_t promote_refusal(const Refusal& refusal) {
  *global_out << refusal << endl;
  return -1;
}

// True when block is an lv1 index; says so on the diagnostic stream otherwise.
bool block_ok(const int32_t& block) {
  if (block >= 0 && block < LV1_ENTRIES) return true;
  *global_err << "ERROR: block out of range: " << std::to_string(block) << endl;
  return false;
}

}  // namespace

template <class ValueOf>
void PageTable::store_block(size_t block, uint8_t flags, ValueOf value_of) {
  const size_t first = block * BLOCK_ENTRIES;
  PageTableEntry* const slots = &lv2[first];
  // Whether a new entry is a leaf, and whether a reclaim pass would evict
  // it, follow from its flag byte alone: the same for the whole block.
  const PageTableEntry like{flags};
  const uint64_t new_leaf = like.is_leaf(), new_mask = leaf_mask(like);
  // The checksum's terms are gathered by their index's place in the cycle
  // of its shift (checksum_shift repeats every kCycle indices), one
  // accumulator for each, and shifted once at the end: the pass makes no
  // shift per entry and no turn of the cycle.  The same XOR of the same
  // terms as a term per entry shifted by checksum_shift of its index.
  constexpr size_t kCycle = 10;
  static_assert(checksum_shift(kCycle) == 0 && checksum_shift(kCycle - 1) == kCycle - 1);
  uint64_t terms[kCycle] = {};
  uint64_t old_leaves = 0;
  const auto account_entry = [&](size_t k, size_t j) __attribute__((always_inline)) {
    const PageTableEntry old = slots[k];
    const PageTableEntry value = value_of(k, old);
    old_leaves += old.is_leaf();
    terms[j] ^= leaf_bits(old) ^ (value.raw & new_mask);
    slots[k] = value;
  };
  size_t k = 0;
  for (; k + kCycle <= size_t{BLOCK_ENTRIES}; k += kCycle) {
    for (size_t j = 0; j < kCycle; ++j) account_entry(k + j, j);
  }
  for (size_t j = 0; k < size_t{BLOCK_ENTRIES}; ++k, ++j) account_entry(k, j);
  uint64_t checksum = sums_[LV2].checksum;
  for (size_t j = 0; j < kCycle; ++j) {
    checksum ^= checksum_term(terms[j], checksum_shift(first + j));
  }
  const uint64_t evict = evictable(like) ? ~uint64_t{0} : 0;
  for (size_t w = 0; w < size_t{BLOCK_ENTRIES} / 64; ++w) evictable_[first / 64 + w] = evict;
  const LevelSummary s{sums_[LV2].count - old_leaves + new_leaf * BLOCK_ENTRIES, checksum};
  // The summary line's text depends on nothing else.
  lines_.note(LV2, !(s == sums_[LV2]));
  sums_[LV2] = s;
}

int32_t PageTable::handle_split(const uint64_t& size, const uint64_t& va) {
  if (!split_size_ok(size) || !va_ok(va)) return -1;
  return do_split_hugepage(static_cast<int32_t>(VA_I1(va)));
}

int32_t PageTable::handle_split_all(const uint64_t& size) {
  if (!split_size_ok(size)) return -1;
  for (int32_t b = 0; b < LV1_ENTRIES; ++b) {
    if (lv1[static_cast<size_t>(b)].is_leaf()) do_split_hugepage(b);
  }
  return 0;
}

int32_t PageTable::handle_promote(const uint64_t& size, const uint64_t& va, bool flag) {
  if (!promotion_size_ok(size) || !va_ok(va)) return -1;
  return do_promote(static_cast<int32_t>(VA_I1(va)), size, flag);
}

int32_t PageTable::handle_promote_all(const uint64_t& size, bool flag) {
  if (!promotion_size_ok(size)) return -1;
  for (int32_t b = 0; b < LV1_ENTRIES; ++b) {
    if (lv1[static_cast<size_t>(b)].is_table()) do_promote(b, size, flag);
  }
  return 0;
}

// Only a table pointer is refused: an invalid or all-zero lv1 entry is split
// too, its flag byte (v clear included) copied into the 512 new entries.
int32_t PageTable::do_split_hugepage(const int32_t& block) {
  if (!block_ok(block)) return -1;
  const size_t b = static_cast<size_t>(block);
  PageTableEntry e1 = lv1[b];
  if (e1.is_table()) {
    *global_out << dec << kSplitTable << endl;
    return -1;
  }
  const uint64_t frame = e1.ppn();
  const PTEAttribute attr = e1.attr();
  e1.set_ppn(b * BLOCK_ENTRIES);
  e1.set_attr(PTEAttribute(PTE_V));
  store(LV1, b, e1);
  store_block(b, attr.bits, [frame, attr](size_t k, PageTableEntry e2) {
    e2.set_ppn((frame + k) % PPN_LIMIT);
    e2.set_attr(attr);
    return e2;
  });
  return 0;
}

namespace {

// True when the 512 entries of a block at entries qualify for promotion,
// with merged set to the huge page's flag byte: the checks of do_promote in
// one pass with no branch per page, for the usual block that passes them.
// A block that fails goes through do_promote's checks in order, which find
// the refusal.
bool promotable(const PageTableEntry* entries, uint8_t& merged) {
  const uint64_t first = entries[0].raw, frame = entries[0].ppn();
  uint64_t bad = 0, writable = PTE_W;
  for (uint64_t i = 0; i < uint64_t{BLOCK_ENTRIES}; ++i) {
    const uint64_t e = entries[i].raw;
    bad |= ~e & PTE_V;
    // Page i's frame is the first's plus i; one past the 44-bit limit is
    // no frame.
    bad |= (e & PTE_PPN_MASK) ^ ((frame + i) << PTE_PPN_SHIFT);
    bad |= (e ^ first) & (0xff & ~uint64_t{PTE_W});
    writable &= e;
  }
  merged = static_cast<uint8_t>((first & 0xff & ~uint64_t{PTE_W}) | writable);
  return bad == 0;
}

}  // namespace

// The 512 pages must be valid, have consecutive frames (no wrap past the
// 44-bit limit) and agree on every flag but w; the huge page is writable
// only if every page was.  The size and flag arguments have no effect.
int32_t PageTable::do_promote(const int32_t& block, const uint64_t& size, bool flag) {
  (void)size;
  (void)flag;
  if (!block_ok(block)) return -1;
  const size_t b = static_cast<size_t>(block);
  const PageTableEntry* block_entries = &lv2[b * BLOCK_ENTRIES];
  uint8_t merged = 0;
  if (!promotable(block_entries, merged)) {
    for (int32_t i = 0; i < BLOCK_ENTRIES; ++i) {
      const PageTableEntry& e = block_entries[i];
      if (!e.is_valid()) {
        *global_out << kPromoteInvalidPage << static_cast<int32_t>(block * BLOCK_ENTRIES + i)
                    << endl;
        return -1;
      }
      if (i > 0 && e.ppn() != block_entries[i - 1].ppn() + 1) {
        return promote_refusal(kPromoteFrames);
      }
      const uint8_t bits = e.attr_bits();
      if (i == 0 || bits == merged || bits == (merged | PTE_W)) {
        if (i == 0) merged = bits;
      } else if (merged == (bits | PTE_W)) {
        merged = bits;
      } else {
        return promote_refusal(kPromoteFlags);
      }
    }
  }
  PageTableEntry e1 = lv1[b];
  e1.set_ppn(block_entries[0].ppn());
  e1.set_attr(PTEAttribute(merged));
  store(LV1, b, e1);
  store_block(b, 0, [](size_t, PageTableEntry) { return PageTableEntry{}; });
  return 0;
}

}  // namespace ptsim
