// Construction of the tables, the shared checks and the run's globals.
#include "format/diagnostics.h"
#include "page_table/page_table.h"

#include <algorithm>

namespace ptsim {

namespace {
// Standard output holds the trace, in large blocks; standard error holds the
// diagnostics, each written out as soon as its line ends and always after
// the trace written before it, so that on a shared terminal both appear in
// program order.
OutStream stdout_stream(1, 1 << 20);
OutStream stderr_stream(2, 1 << 12);
const bool streams_tied = (stderr_stream.tie_as_diagnostics(&stdout_stream), true);
}  // namespace

OutStream* global_out = &stdout_stream;
OutStream* global_err = &stderr_stream;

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
  lines_.note_all();
  std::fill_n(evictable_, LV2_ENTRIES / 64, uint64_t{0});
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
