// The fast twin of the reclaim pass (swap.cpp): TableFast::swap_out_all
// evicts exactly the pages handle_swap_out_all_plain evicts, in the same
// order (see table_fast.h).
//
// Trick, and what pays for it (bench/README.md): a table block's pages are
// found in the bitmap of the evictable ones (EvictionBitmap), which the one
// write path keeps in step, so the pass costs what it evicts rather than a
// test of each of 512 entries a block.
#include "page_table/table_fast.h"

namespace ptsim {

int32_t TableFast::swap_out_all(PageTable& t) {
  for (uint64_t b = 0; b < LV1_ENTRIES; ++b) {
    const PageTableEntry& e1 = t.lv1[b];
    if (!e1.is_valid()) continue;
    if (!e1.is_table()) {
      if (evictable(e1)) t.clear_flag(LV1, b, PTE_V);
      continue;
    }
    // Each word of the bitmap covers 64 entries of the block; clearing an
    // entry's v clears its bit.
    const EvictionBitmap& bits = t.caches_.evictable();
    for (uint64_t w = b * BLOCK_ENTRIES / 64; w < (b + 1) * BLOCK_ENTRIES / 64; ++w) {
      while (bits.word(w) != 0) {
        const uint64_t i2 = w * 64 + static_cast<uint64_t>(__builtin_ctzll(bits.word(w)));
        t.clear_flag(LV2, i2, PTE_V);
      }
    }
  }
  return 0;
}

}  // namespace ptsim
