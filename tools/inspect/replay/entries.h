// Describing table entries for people and for scripts.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/escape.h"

namespace ptsim::inspect {

// What a non-zero entry is, from its level and value.
enum class EntryKind {
  table,    // lv0 or lv1, v set and r, w, x clear: its frame is the first
            // index of its child block, not a physical page
  leaf_4k,  // lv2, v set and one of r, w, x set
  leaf_2m,  // lv1, v set and one of r, w, x set
  swapped,  // v clear, one of r, w, x set: a page swapped out keeps its
            // frame and flags
  other,    // any other non-zero value (an lv0 leaf, an lv2 entry with v
            // set and r, w, x clear, flag bits without v, r, w, x)
};

// One entry of one process's table.
struct EntryView {
  int pid = 0;
  int level = 0;  // 0, 1 or 2
  int index = 0;  // within that level's array
  uint64_t raw = 0;
};

EntryKind kind_of(int level, uint64_t raw);
const char* kind_name(EntryKind kind);
// What a kind means, in a phrase, for a legend; kind is a kind_name or
// "empty" (the zero entry).
const char* kind_meaning(std::string_view kind);

// The flag byte as letters in vrwxugad order, "-" for a clear bit.
std::string flag_letters(uint64_t raw);

// The virtual addresses an entry covers: first and last byte.
uint64_t va_first(int level, int index);
uint64_t va_last(int level, int index);

// The value of one entry of process pid's tables as they are now.
uint64_t raw_at(int pid, int level, int index);

// Every non-zero entry of process pid, lv0 then lv1 then lv2, by index.
std::vector<EntryView> nonzero_entries(int pid);
// The entries of one level that its summary line counts (the leaves).
std::vector<EntryView> leaf_entries(int pid, int level);

// "0x" and lower-case hexadecimal digits without leading zeros.
std::string hex_of(uint64_t v);
// A 64-bit value as "0x" and 16 digits.
std::string hex16_of(uint64_t v);

// The columns of one entry as `state` prints them: entry, va range, kind,
// frame, pa, flags, raw.
inline constexpr size_t kEntryColumns = 7;
using EntryRow = std::array<std::string, kEntryColumns>;
EntryRow entry_row(const EntryView& e);

// Aligned text columns: entry, va range, kind, frame, pa, flags, raw.
class EntryTable {
 public:
  EntryTable();
  // Adds one entry's row; rows keep their order.
  void add(const EntryView& e);
  size_t rows() const { return rows_.size() - 1; }
  // Gives n tables the same column widths, so that tables printed one after
  // another line up.
  static void align(EntryTable* tables, size_t n);
  // The header and every row, each line prefixed with indent.
  std::string render(std::string_view indent) const;

 private:
  static constexpr size_t kColumns = kEntryColumns;
  std::vector<std::vector<std::string>> rows_;  // rows_[0] is the header
  std::vector<size_t> widths_;
};

// e as one JSON object on one line.
std::string entry_json(const EntryView& e);

}  // namespace ptsim::inspect
