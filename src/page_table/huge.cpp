// Huge pages: splitting a 2 MiB leaf into 512 pages and promoting them back.
#include <string>

#include "format/refusals.h"
#include "page_table/page_table.h"

namespace ptsim {

namespace {

bool split_size_ok(const uint64_t& size) {
  if (size == PAGE_SIZE) return true;
  *global_err << hex << "ERROR: unsupported split size: " << size << endl;
  return false;
}

bool promotion_size_ok(const uint64_t& size) {
  if (size == HUGE_PAGE_SIZE) return true;
  *global_err << hex << "ERROR: unsupported promotion size: " << size << endl;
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
  // The summary is kept in locals during the pass: the entries are 64-bit
  // words like it, so written through a reference it would be stored and
  // loaded again for every entry.
  uint64_t old_leaves = 0, checksum = sums_[LV2].checksum;
  unsigned shift = checksum_shift(first);
  for (size_t k = 0; k < size_t{BLOCK_ENTRIES}; ++k) {
    const PageTableEntry old = slots[k];
    const PageTableEntry value = value_of(k, old);
    const uint64_t old_leaf = old.is_leaf();
    old_leaves += old_leaf;
    checksum ^= checksum_term(leaf_bits(old) ^ (value.raw & new_mask), shift);
    slots[k] = value;
    shift = shift == 9 ? 0 : shift + 1;  // checksum_shift of the next index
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
  for (int32_t i = 0; i < BLOCK_ENTRIES; ++i) {
    const PageTableEntry& e = block_entries[i];
    if (!e.is_valid()) {
      *global_out << kPromoteInvalidPage << static_cast<int32_t>(block * BLOCK_ENTRIES + i) << endl;
      return -1;
    }
    if (i > 0 && e.ppn() != block_entries[i - 1].ppn() + 1) return promote_refusal(kPromoteFrames);
    const uint8_t bits = e.attr_bits();
    if (i == 0 || bits == merged || bits == (merged | PTE_W)) {
      if (i == 0) merged = bits;
    } else if (merged == (bits | PTE_W)) {
      merged = bits;
    } else {
      return promote_refusal(kPromoteFlags);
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
