// The edges profile's huge-page aims: split and promote of one block, with
// their refusals and frame-limit corners, and of all blocks.
#include <cstdint>

#include "gen/edges.h"

namespace ptsim::inspect::gen::edges {

// Every process that pid covers needs lv1[b] to be a table pointer first, so that the split finds
// no huge page in any of them.
void Edges::split_516() {
  const int pid = pick_pid();
  const unsigned b = pick_block();
  for (int p = first(pid); p <= last(pid); ++p) ensure_table(p, b);
  aim("split-516");
  split(pid, k4k, va_in_block(b));
}

void Edges::split_huge() {
  const int p = static_cast<int>(rng_.ubelow(3));
  const unsigned b = pick_block();
  const bool at_limit = rng_.per_mille(300);
  if (at_limit) {
    // Random values go into locals before the call, because C++ leaves the order of evaluating
    // arguments open: two draws inside one call could swap between compilers and change the file's
    // bytes.
    const uint8_t perm = pick_perm();
    // The frame lies 0 to 510 below kTopFrame, so at least the block's last page would pass the
    // limit: from kTopFrame - 510, page 510 gets kTopFrame itself and page 511 goes beyond.
    // ensure_huge would not do here, as it keeps a huge page already present.
    const uint64_t frame = pick_limit_frame();
    map(p, k2m, va_in_block(b), frame << 12, perm);
  } else {
    ensure_huge(p, b);
  }
  aim(at_limit ? "split-frame-wrap" : "split-ok");
  split(p, k4k, va_in_block(b));
  const unsigned i = pick_page(b);
  aim("access-4k-ok");
  // The flags are read back from lv2 because ensure_huge may have kept an older huge page, whose
  // permissions are not known here.
  const uint8_t kinds = allowed_kinds(lv2(p, i).attr_bits());
  const uint64_t va = page_va(i) + rng_.below(k4k - 0x20);
  access(p, rng_.below(0x20), va, kinds);
}

// Splitting does not test v: a swapped-out huge page, or a zero entry,
// splits into 512 entries without v.
void Edges::split_invalid() {
  const int p = static_cast<int>(rng_.ubelow(3));
  const unsigned b = pick_block();
  const bool swapped = rng_.per_mille(500);
  if (swapped) {
    ensure_huge(p, b);
    swap_out(p, k2m, va_in_block(b));
  } else {
    ensure_lv1_zero(p, b);
  }
  aim(swapped ? "split-swapped-out-huge" : "split-zero-entry");
  split(p, k4k, va_in_block(b));
  aim("access-invalid-lv2");
  // The page must lie in block b, since only this block's entries are known to lack v after the
  // split.
  const uint64_t va = page_va(pick_page(b));
  access(p, rng_.below(0x20), va, kR);
}

void Edges::promote_442() {
  const int pid = pick_pid();
  const unsigned b = pick_block();
  // The same k serves all the processes; three times in ten it is one of the block's first ten
  // pages.
  const unsigned k = rng_.per_mille(300) ? rng_.ubelow(10) : rng_.ubelow(kBlockPages);
  for (int p = first(pid); p <= last(pid); ++p) {
    const uint8_t perm = pick_perm();
    // A fresh split makes the other 511 pages mergeable, which leaves the swapped-out page k as
    // the one obstacle.
    split_block(p, b, pick_huge_frame(), perm);
    swap_out(p, k4k, va_in(b * kBlockPages + k));
  }
  aim("promote-442");
  promote(pid, k2m, va_in_block(b));
}

void Edges::promote_446() {
  const int p = static_cast<int>(rng_.ubelow(3));
  const unsigned b = pick_block();
  const uint8_t perm = pick_perm();
  if (rng_.per_mille(300)) {
    split_block(p, b, pick_limit_frame(), perm);
    aim("promote-446-frame-limit");
  } else {
    const uint64_t frame = pick_huge_frame();
    split_block(p, b, frame, perm);
    // Page 0 is left alone, so the odd frame comes after the block's first.
    const unsigned k = 1 + rng_.ubelow(kBlockPages - 1);
    unmap(p, k4k, va_in(b * kBlockPages + k));
    // Page k would need frame + k; this picks a frame 1 to 256 above that. With frame 512 and k 3,
    // 515 would fit and 516 to 771 is used. The unmap comes first because a map onto an occupied
    // slot fails.
    const uint64_t pa = (frame + k + 1 + rng_.below(0x100)) << 12;
    map(p, k4k, va_in(b * kBlockPages + k), pa, perm);
    aim("promote-446");
  }
  promote(p, k2m, va_in_block(b));
}

// Pages that differ in more than w: one accessed, or with other
// permissions.
void Edges::promote_457() {
  const int p = static_cast<int>(rng_.ubelow(3));
  const unsigned b = pick_block();
  const uint8_t perm = pick_perm();
  split_block(p, b, pick_huge_frame(), perm);
  const unsigned i = b * kBlockPages + 1 + rng_.ubelow(kBlockPages - 1);
  if (rng_.per_mille(500)) {
    const uint8_t kinds = allowed_kinds(perm);
    access(p, 0, page_va(i) + rng_.below(k4k), kinds);
    aim("promote-457-accessed");
  } else {
    const uint8_t other = static_cast<uint8_t>(perm ^ (rng_.per_mille(500) ? kX : kU));
    // An entry without r, w and x has the shape of a table pointer, so r is put in when the flip
    // cleared the last of them: x and u with x flipped leaves u, and becomes r and u, still
    // different from perm.
    update(p, k4k, va_in(i), (other & kRwx) != 0 ? other : static_cast<uint8_t>(other | kR));
    aim("promote-457-other-flags");
  }
  promote(p, k2m, va_in_block(b));
}

// Pages that differ only in w: the huge page is writable only if all were.
void Edges::promote_mixed_w() {
  const int p = static_cast<int>(rng_.ubelow(3));
  const unsigned b = pick_block();
  const uint8_t user = rng_.per_mille(500) ? kU : 0;
  const uint8_t exec = rng_.per_mille(300) ? kX : 0;
  const uint8_t perm = static_cast<uint8_t>(kR | kW | user | exec);
  split_block(p, b, pick_huge_frame(), perm);
  const bool first_page = rng_.per_mille(500);
  const unsigned n = 1 + rng_.ubelow(3);
  for (unsigned j = 0; j < n; ++j) {
    // Page 0 loses w only when first_page is set, and then in the first round. Later draws may
    // repeat a page, which just clears its w again.
    const unsigned k = first_page && j == 0 ? 0 : 1 + rng_.ubelow(kBlockPages - 1);
    update(p, k4k, va_in(b * kBlockPages + k), static_cast<uint8_t>(perm & ~kW));
  }
  aim(first_page ? "promote-first-page-without-w" : "promote-later-page-without-w");
  promote(p, k2m, va_in_block(b));
  aim("access-no-write");
  const uint64_t va = block_va(b) + rng_.below(k2m);
  // u is asked for only if the pages have it, so that the missing w is the one reason to deny the
  // access.
  access_clamped(p, rng_.below(0x100), va, static_cast<uint8_t>(kW | (perm & kU)));
}

// Promotion does not look at lv1: a huge page mapped over a split block
// is replaced by the merge of the block's pages.
void Edges::promote_over_huge() {
  const int p = static_cast<int>(rng_.ubelow(3));
  const unsigned b = pick_block();
  const uint8_t perm_split = pick_perm();
  split_block(p, b, pick_huge_frame(), perm_split);
  const uint8_t perm = pick_perm();
  const uint64_t frame = pick_huge_frame();
  // This replaces the lv1 entry after the split has filled the lv2 entries. Frame and permissions
  // are drawn anew, so the result can show which of the two the promotion used.
  map(p, k2m, va_in_block(b), frame << 12, perm);
  aim("promote-over-huge");
  promote(p, k2m, va_in_block(b));
}

void Edges::all_blocks() {
  // Nothing is prepared here: the request works on whatever blocks the earlier requests left
  // behind.
  const int pid = pick_pid();
  if (rng_.per_mille(500)) {
    aim("split_all-splits");
    split_all(pid, k4k);
  } else {
    aim("promote_all-promotes");
    promote_all(pid, k2m);
  }
}

}  // namespace ptsim::inspect::gen::edges
