// Huge pages: splitting a 2 MiB leaf into 512 pages and promoting them back.
#include <algorithm>
#include <string>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fast_paths.h"
#include "format/diagnostics.h"
#include "format/refusals.h"
#include "page_table/page_table.h"

namespace ptsim {

namespace {

// The diagnostics of the checks below, out of the way of the operations;
// each returns false.
__attribute__((noinline, cold)) bool split_size_refused(uint64_t size) {
  *global_err << hex << diag::kUnsupportedSplitSize << size << endl;
  return false;
}
__attribute__((noinline, cold)) bool promotion_size_refused(uint64_t size) {
  *global_err << hex << diag::kUnsupportedPromotionSize << size << endl;
  return false;
}
__attribute__((noinline, cold)) bool block_refused(int32_t block) {
  *global_err << "ERROR: block out of range: " << std::to_string(block) << endl;
  return false;
}

bool split_size_ok(const uint64_t& size) { return size == PAGE_SIZE || split_size_refused(size); }

bool promotion_size_ok(const uint64_t& size) {
  return size == HUGE_PAGE_SIZE || promotion_size_refused(size);
}

// Traces one of promotion's numbered refusals in the trace's current base.
__attribute__((noinline, cold)) int32_t promote_refusal(const Refusal& refusal) {
  *global_out << refusal << endl;
  return -1;
}

// True when block is an lv1 index; says so on the diagnostic stream otherwise.
bool block_ok(const int32_t& block) {
  return (block >= 0 && block < LV1_ENTRIES) || block_refused(block);
}

}  // namespace

template <class ValueOf>
void PageTable::store_block(size_t block, uint8_t flags, ValueOf value_of) {
  if constexpr (!kFastPaths) return store_each(block, value_of);
  PageTableEntry* const slots = &lv2[block * BLOCK_ENTRIES];
  // Whether a new entry is a leaf follows from its flag byte alone: the
  // same for the whole block.
  const uint64_t new_mask = leaf_mask(PageTableEntry{flags});
  // The terms are gathered by their index's place in the cycle of its
  // shift, so the pass makes no shift per entry and no turn of the cycle.
  constexpr size_t kCycle = BlockTerms::kCycle;
  BlockTerms change;
  const auto account_entry = [&](size_t k, size_t j) __attribute__((always_inline)) {
    const PageTableEntry old = slots[k];
    const PageTableEntry value = value_of(k, old);
    change.old_leaves += old.is_leaf();
    change.terms[j] ^= leaf_bits(old) ^ (value.raw & new_mask);
    slots[k] = value;
  };
  size_t k = 0;
  for (; k + kCycle <= size_t{BLOCK_ENTRIES}; k += kCycle) {
    for (size_t j = 0; j < kCycle; ++j) account_entry(k + j, j);
  }
  for (size_t j = 0; k < size_t{BLOCK_ENTRIES}; ++k, ++j) account_entry(k, j);
  account_block(block, flags, change);
}

template <class ValueOf>
void PageTable::store_each(size_t block, ValueOf value_of) {
  const size_t first = block * BLOCK_ENTRIES;
  for (size_t k = 0; k < size_t{BLOCK_ENTRIES}; ++k) {
    store(LV2, first + k, value_of(k, lv2[first + k]));
  }
}

void PageTable::account_block(size_t block, uint8_t flags, const BlockTerms& change) {
  const size_t first = block * BLOCK_ENTRIES;
  const PageTableEntry like{flags};
  uint64_t checksum = sums_[LV2].checksum;
  for (size_t j = 0; j < BlockTerms::kCycle; ++j) {
    checksum ^= checksum_term(change.terms[j], checksum_shift(first + j));
  }
  const uint64_t evict = evictable(like) ? ~uint64_t{0} : 0;
  for (size_t w = 0; w < size_t{BLOCK_ENTRIES} / 64; ++w) evictable_[first / 64 + w] = evict;
  const uint64_t new_leaves = uint64_t{like.is_leaf()} * BLOCK_ENTRIES;
  const LevelSummary s{sums_[LV2].count - change.old_leaves + new_leaves, checksum};
  // The summary line's text depends on nothing else.
  lines_.note(LV2, !(s == sums_[LV2]));
  sums_[LV2] = s;
}

#if defined(__SSE2__)
namespace {

// Two entries a vector, entry 2q + r of every kCycle in lane r of pair q:
// kPairs pairs make a turn of the checksum's cycle.
constexpr size_t kPairs = BlockTerms::kCycle / 2;
static_assert(BLOCK_ENTRIES % BlockTerms::kCycle == 2);

// v in both lanes.
__attribute__((always_inline)) inline __m128i both(uint64_t v) {
  return _mm_set1_epi64x(static_cast<long long>(v));
}

// All ones in each lane whose entry is a leaf (v and any of r, w, x), zero
// in the others: leaf_mask of each.
__attribute__((always_inline)) inline __m128i leaf_lanes(__m128i e) {
  const __m128i v = _mm_srai_epi32(_mm_slli_epi32(e, 31), 31);
  const __m128i no_rwx =
      _mm_cmpeq_epi32(_mm_and_si128(e, both(PTE_R | PTE_W | PTE_X)), _mm_setzero_si128());
  return _mm_shuffle_epi32(_mm_andnot_si128(no_rwx, v), _MM_SHUFFLE(2, 2, 0, 0));
}

// The block's terms from the pair accumulators and the lanes' count of
// leaves (each leaf counted as minus one).
__attribute__((always_inline)) inline BlockTerms block_terms(const __m128i (&acc)[kPairs],
                                                            __m128i minus_leaves) {
  BlockTerms t;
  for (size_t q = 0; q < kPairs; ++q) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&t.terms[2 * q]), acc[q]);
  }
  uint64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), minus_leaves);
  t.old_leaves = 0 - (lanes[0] + lanes[1]);
  return t;
}

// Calls pair(k, q) for each pair of a block in turn: the entries k and
// k + 1, at pair q of the cycle.
template <class Pair>
__attribute__((always_inline)) inline void for_each_pair(Pair pair) {
  size_t k = 0;
  for (; k + BlockTerms::kCycle <= size_t{BLOCK_ENTRIES}; k += BlockTerms::kCycle) {
    for (size_t q = 0; q < kPairs; ++q) pair(k + 2 * q, q);
  }
  pair(k, 0);
}

// Entries k and k + 1 at slots, as one vector.
__attribute__((always_inline)) inline const __m128i* pair_at(const PageTableEntry* slots,
                                                             size_t k) {
  return reinterpret_cast<const __m128i*>(slots + k);
}
__attribute__((always_inline)) inline __m128i* pair_at(PageTableEntry* slots, size_t k) {
  return reinterpret_cast<__m128i*>(slots + k);
}

// True when every entry of the block at slots is zero.
__attribute__((noinline)) bool block_is_zero(const PageTableEntry* slots) {
  __m128i any = _mm_setzero_si128();
  for (size_t k = 0; k < size_t{BLOCK_ENTRIES}; k += 2) {
    any = _mm_or_si128(any, _mm_loadu_si128(pair_at(slots, k)));
  }
  return _mm_movemask_epi8(_mm_cmpeq_epi32(any, _mm_setzero_si128())) == 0xffff;
}

// Splitting's rewrite of the 512 entries at slots, two at a time: entry k
// gets frame + k (below the 44-bit limit) and flag byte flags, and keeps its
// other bits.  Returns the change's terms, as store_block gathers them.
// kOldZero: every entry is zero before, so none of them was a leaf.
template <bool kOldZero>
__attribute__((noinline)) BlockTerms split_entries(PageTableEntry* slots, uint64_t frame,
                                                   uint8_t flags) {
  const __m128i keep = both(PTE_KEEP_MASK & ~uint64_t{0xff});
  const __m128i new_mask = both(leaf_mask(PageTableEntry{flags}));
  const __m128i step = both(uint64_t{2} << PTE_PPN_SHIFT);
  // Entry k's frame number and flag byte; the sum carries into no other bit.
  const uint64_t made = frame << PTE_PPN_SHIFT | flags;
  __m128i value_of = _mm_set_epi64x(static_cast<long long>(made + (1u << PTE_PPN_SHIFT)),
                                    static_cast<long long>(made));
  __m128i acc[kPairs] = {}, minus_leaves = _mm_setzero_si128();
  for_each_pair([&](size_t k, size_t q) __attribute__((always_inline)) {
    __m128i* const p = pair_at(slots, k);
    __m128i value = value_of;
    if (!kOldZero) {
      const __m128i old = _mm_loadu_si128(p);
      const __m128i leaf = leaf_lanes(old);
      value = _mm_or_si128(value, _mm_and_si128(old, keep));
      acc[q] = _mm_xor_si128(acc[q], _mm_and_si128(old, leaf));
      minus_leaves = _mm_add_epi64(minus_leaves, leaf);
    }
    _mm_storeu_si128(p, value);
    acc[q] = _mm_xor_si128(acc[q], _mm_and_si128(value, new_mask));
    value_of = _mm_add_epi64(value_of, step);
  });
  return block_terms(acc, minus_leaves);
}

// Promotion's checks of the 512 entries at slots, two at a time, and the
// terms of their removal, for a first entry with r or x set: true when they
// qualify (every entry is then a leaf), with merged set to the huge page's
// flag byte.  Entry k qualifies when its frame number and every flag but w
// are those of the first entry with v set, its frame plus k: with v in the
// first's flags it is valid, and a frame past the 44-bit limit has a bit
// that no frame number has.
__attribute__((noinline)) bool promote_scan(const PageTableEntry* slots, uint8_t& merged,
                                           BlockTerms& change) {
  constexpr uint64_t kFlags = 0xff & ~uint64_t{PTE_W};
  const uint64_t first = slots[0].raw;
  const uint64_t want = ((first | PTE_V) & kFlags) | (slots[0].ppn() << PTE_PPN_SHIFT);
  const __m128i checked = both(PTE_PPN_MASK | kFlags), step = both(uint64_t{2} << PTE_PPN_SHIFT);
  __m128i expect = _mm_set_epi64x(static_cast<long long>(want + (1u << PTE_PPN_SHIFT)),
                                  static_cast<long long>(want));
  __m128i bad = _mm_setzero_si128(), writable = both(PTE_W), acc[kPairs] = {};
  for_each_pair([&](size_t k, size_t q) __attribute__((always_inline)) {
    const __m128i e = _mm_loadu_si128(pair_at(slots, k));
    bad = _mm_or_si128(bad, _mm_xor_si128(_mm_and_si128(e, checked), expect));
    expect = _mm_add_epi64(expect, step);
    writable = _mm_and_si128(writable, e);
    acc[q] = _mm_xor_si128(acc[q], e);
  });
  change = block_terms(acc, both(0 - uint64_t{BLOCK_ENTRIES / 2}));
  uint64_t lanes[2], w[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), bad);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(w), writable);
  merged = static_cast<uint8_t>((first & kFlags) | (w[0] & w[1]));
  return (lanes[0] | lanes[1]) == 0;
}

}  // namespace
#endif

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
  // The new entries made two at a time, as the plain rewrite below makes
  // them, when their frames do not wrap.
#if defined(__SSE2__)
  PageTableEntry* const slots = &lv2[b * BLOCK_ENTRIES];
  if (kFastPaths && frame + BLOCK_ENTRIES <= PPN_LIMIT) {
    account_block(b, attr.bits,
                  block_is_zero(slots) ? split_entries<true>(slots, frame, attr.bits)
                                       : split_entries<false>(slots, frame, attr.bits));
    return 0;
  }
#endif
  store_block(b, attr.bits, [frame, attr](size_t k, PageTableEntry e2) {
    e2.set_ppn((frame + k) % PPN_LIMIT);
    e2.set_attr(attr);
    return e2;
  });
  return 0;
}

namespace {

// Promotion's checks of the 512 entries of block at entries, in order: each
// page valid, its frame the one after the page before's, and its flag byte
// the others' but for w.  0, with merged set to the huge page's flag byte
// (w only if every page has it), when they pass; otherwise the refusal of
// the first that fails is traced and -1 returned.
int32_t promotion_checks(const PageTableEntry* entries, int32_t block, uint8_t& merged) {
  for (int32_t i = 0; i < BLOCK_ENTRIES; ++i) {
    const PageTableEntry& e = entries[i];
    if (!e.is_valid()) {
      *global_out << kPromoteInvalidPage << static_cast<int32_t>(block * BLOCK_ENTRIES + i)
                  << endl;
      return -1;
    }
    if (i > 0 && e.ppn() != entries[i - 1].ppn() + 1) {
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
  return 0;
}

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
  PageTableEntry* const block_entries = &lv2[b * BLOCK_ENTRIES];
  uint8_t merged = 0;
  // Pages with r or x that qualify are all leaves: then the checks and the
  // removal's terms are found in one pass two entries at a time, as
  // promotable and store_block's plain pass below find them.
  // Without fast paths, every block goes through the checks in order.
#if defined(__SSE2__)
  BlockTerms change;
  const bool fast = kFastPaths && (block_entries[0].raw & (PTE_R | PTE_X)) != 0;
  const bool ok = kFastPaths && (fast ? promote_scan(block_entries, merged, change)
                                      : promotable(block_entries, merged));
#else
  const bool ok = kFastPaths && promotable(block_entries, merged);
#endif
  if (!ok && promotion_checks(block_entries, block, merged) != 0) return -1;
  PageTableEntry e1 = lv1[b];
  e1.set_ppn(block_entries[0].ppn());
  e1.set_attr(PTEAttribute(merged));
  store(LV1, b, e1);
#if defined(__SSE2__)
  if (fast) {
    std::fill_n(block_entries, BLOCK_ENTRIES, PageTableEntry{});
    account_block(b, 0, change);
    return 0;
  }
#endif
  store_block(b, 0, [](size_t, PageTableEntry) { return PageTableEntry{}; });
  return 0;
}

}  // namespace ptsim
