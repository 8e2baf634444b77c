// Construction of the tables, the shared checks and the three process tables.
#include "format/diagnostics.h"
#include "page_table/page_table.h"

#include <algorithm>

namespace ptsim {

PageTable proc_vms[NUM_PROCS];

// Each array is value-initialised, so every entry starts as zero.  If an
// allocation throws, the arrays already made are released by their owners.
PageTable::PageTable()
    : lv0(std::make_unique<PageTableEntry[]>(LV0_ENTRIES)),
      lv1(std::make_unique<PageTableEntry[]>(LV1_ENTRIES)),
      lv2(std::make_unique<PageTableEntry[]>(LV2_ENTRIES)) {}

// Members go in reverse order: lv2, then lv1, then lv0.
PageTable::~PageTable() = default;

void PageTable::clear() {
  std::fill_n(lv0.get(), LV0_ENTRIES, PageTableEntry{});
  std::fill_n(lv1.get(), LV1_ENTRIES, PageTableEntry{});
  std::fill_n(lv2.get(), LV2_ENTRIES, PageTableEntry{});
  for (LevelSummary& s : sums_) s = LevelSummary{};
  caches_.cleared();
}

bool PageTable::size_refused(uint64_t size) {
  *global_err << hex << diag::kUnsupportedPageSize << size << endl;
  return false;
}

// The message names va as text, leaving the diagnostic stream's base as it was.
bool PageTable::va_refused(uint64_t va) {
  *global_err << diag::kVaOutside << hex_text(va) << endl;
  return false;
}

}  // namespace ptsim
