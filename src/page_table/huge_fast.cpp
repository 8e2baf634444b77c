// The fast twins of split and promotion (huge.cpp): TableFast::split and
// TableFast::promote make exactly the changes of do_split_hugepage_plain
// and do_promote_plain, or decline (see table_fast.h).
//
// Tricks, and the figure that pays for each (bench/README.md):
// - The 512 entries of a block are checked, rewritten and accounted two at
//   a time in 16-byte registers (SSE2): split about 12,100 -> 2,800
//   instructions, promotion 11,200 -> 3,400.
// - A block's checksum terms are gathered by their place in the shift's
//   cycle of 10 and shifted once at the end (BlockTerms): about 5
//   instructions an entry of a split.
// - Promotion's 512 checks are made in one pass with no branch per page
//   (promote_scan); a block that fails is declined, and the plain checks in
//   order find its refusal.
// Dropped: the scalar one-pass promotion check and block store, which
// served only blocks whose first page has neither r nor x and splits whose
// frames pass the 44-bit limit (none in the benchmark's workloads); those
// now take the plain rules.
#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "page_table/table_fast.h"

namespace ptsim {

// What rewriting one lv2 block changes in its level's summary: the number
// of leaves it held, and per index k mod kCycle of its entries the XOR of
// the counted bits (leaf_bits) of entry k before and after, unshifted.
// checksum_shift repeats every kCycle indices, so each term is shifted once.
struct TableFast::BlockTerms {
  static constexpr size_t kCycle = 10;
  uint64_t terms[kCycle] = {};
  uint64_t old_leaves = 0;
};
static_assert(checksum_shift(TableFast::BlockTerms::kCycle) == 0 &&
              checksum_shift(TableFast::BlockTerms::kCycle - 1) ==
                  TableFast::BlockTerms::kCycle - 1);

// The bookkeeping of lv2 block `block` rewritten with entries of flag byte
// flags, from the terms of the change: what store() of each entry would
// have done to the summary and the caches.
void TableFast::account_block(PageTable& t, size_t block, uint8_t flags,
                              const BlockTerms& change) {
  const size_t first = block * BLOCK_ENTRIES;
  const PageTableEntry like{flags};
  uint64_t checksum = t.sums_[LV2].checksum;
  for (size_t j = 0; j < BlockTerms::kCycle; ++j) {
    checksum ^= checksum_term(change.terms[j], checksum_shift(first + j));
  }
  const uint64_t new_leaves = uint64_t{like.is_leaf()} * BLOCK_ENTRIES;
  const LevelSummary s{t.sums_[LV2].count - change.old_leaves + new_leaves, checksum};
  // The summary line's text depends on nothing else.
  t.caches_.block_stored(block, !(s == t.sums_[LV2]), evictable(like));
  t.sums_[LV2] = s;
}

#if defined(__SSE2__)
namespace {

using BlockTerms = TableFast::BlockTerms;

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
  BlockTerms terms;
  for (size_t q = 0; q < kPairs; ++q) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&terms.terms[2 * q]), acc[q]);
  }
  uint64_t lanes[2];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), minus_leaves);
  terms.old_leaves = 0 - (lanes[0] + lanes[1]);
  return terms;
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
// other bits.  Returns the change's terms.  kOldZero: every entry is zero
// before, so none of them was a leaf.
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

bool TableFast::split(PageTable& t, size_t block) {
  PageTableEntry e1 = t.lv1[block];
  const uint64_t frame = e1.ppn();
  if (e1.is_table() || frame + BLOCK_ENTRIES > PPN_LIMIT) return false;
  const uint8_t flags = e1.attr_bits();
  e1.set_ppn(block * BLOCK_ENTRIES);
  e1.set_attr(PTEAttribute(PTE_V));
  t.store(LV1, block, e1);
  PageTableEntry* const slots = &t.lv2[block * BLOCK_ENTRIES];
  account_block(t, block, flags,
                block_is_zero(slots) ? split_entries<true>(slots, frame, flags)
                                     : split_entries<false>(slots, frame, flags));
  return true;
}

bool TableFast::promote(PageTable& t, size_t block) {
  PageTableEntry* const slots = &t.lv2[block * BLOCK_ENTRIES];
  uint8_t merged = 0;
  BlockTerms change;
  if ((slots[0].raw & (PTE_R | PTE_X)) == 0 || !promote_scan(slots, merged, change)) {
    return false;
  }
  PageTableEntry e1 = t.lv1[block];
  e1.set_ppn(slots[0].ppn());
  e1.set_attr(PTEAttribute(merged));
  t.store(LV1, block, e1);
  std::fill_n(slots, BLOCK_ENTRIES, PageTableEntry{});
  account_block(t, block, 0, change);
  return true;
}
#else
bool TableFast::split(PageTable&, size_t) { return false; }
bool TableFast::promote(PageTable&, size_t) { return false; }
#endif

}  // namespace ptsim
