/*
 * Classifies page table entries by level and flag bits, and renders them as aligned text columns
 * or JSON. The scans read the live tables in proc_vms through entry_at and copy each value into an
 * EntryView, so later formatting does not touch the tables again. Row and JSON output share the
 * same helpers for kind, address range and flags, which keeps the two forms in agreement. For
 * text, rows are added first, then tables may be aligned with each other, then rendered.
 */
#include "replay/entries.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "base/json.h"
#include "page_table/page_table.h"

namespace ptsim::inspect {

// The zero entry has no kind of its own and comes out as other, so callers drop zeros first, as
// nonzero_entries does. Level matters: a valid entry with r, w, x clear is a table at lv0 or lv1
// but other at lv2, which has no level below.
EntryKind kind_of(int level, uint64_t raw) {
  const PageTableEntry e{raw};
  if (!e.is_valid()) {
    return (e.attr_bits() & (PTE_R | PTE_W | PTE_X)) != 0 ? EntryKind::swapped : EntryKind::other;
  }
  if (e.is_table()) return level == 2 ? EntryKind::other : EntryKind::table;
  if (level == 1) return EntryKind::leaf_2m;
  if (level == 2) return EntryKind::leaf_4k;
  return EntryKind::other;
}

const char* kind_name(EntryKind kind) {
  switch (kind) {
    case EntryKind::table: return "table";
    case EntryKind::leaf_4k: return "leaf-4k";
    case EntryKind::leaf_2m: return "leaf-2m";
    case EntryKind::swapped: return "swapped";
    case EntryKind::other: return "other";
  }
  // Reached only by a value outside the enumerators; with no default case, a compiler can warn
  // when a new kind is not handled.
  return "other";
}

const char* kind_meaning(std::string_view kind) {
  if (kind == "empty") return "all zero: never written, or unmapped";
  if (kind == "table") return "lv0 or lv1, v set and r, w, x clear: points to its block of the next level";
  if (kind == "leaf-4k") return "lv2, v set and one of r, w, x: a 4 KiB page in memory";
  if (kind == "leaf-2m") return "lv1, v set and one of r, w, x: a 2 MiB huge page in memory";
  if (kind == "swapped") return "v clear, one of r, w, x set: a page swapped out, keeping its frame and flags";
  return "any other non-zero value: an lv2 entry with v set but r, w, x clear (as a swap-in of "
         "an empty slot leaves), flag bits without v and r, w, x, or an lv0 leaf";
}

// Bit b picks letter b, lowest bit first: 0x7 gives "vrw-----".
std::string flag_letters(uint64_t raw) {
  static const char kLetters[] = "vrwxugad";
  std::string s(8, '-');
  for (size_t b = 0; b < 8; ++b) {
    if ((raw >> b) & 1) s[b] = kLetters[b];
  }
  return s;
}

namespace {

// log2 of the bytes one entry of each level covers.
constexpr unsigned kLevelShift[3] = {30, 21, 12};

// Any level other than 0 and 1 reads lv2.
const PageTableEntry& entry_at(int pid, int level, int index) {
  const PageTable& t = proc_vms[pid];
  return level == 0 ? t.lv0_at(index) : level == 1 ? t.lv1_at(index) : t.lv2_at(index);
}

constexpr int kLevelEntries[3] = {LV0_ENTRIES, LV1_ENTRIES, LV2_ENTRIES};

}  // namespace

uint64_t raw_at(int pid, int level, int index) { return entry_at(pid, level, index).raw; }

// index counts across the whole level, so lv1 index 513 starts at 0x40200000. The cast comes
// before the shift because lv0 index 3 already gives 0xc0000000, too large for a 32-bit int.
uint64_t va_first(int level, int index) {
  return static_cast<uint64_t>(index) << kLevelShift[level];
}

// Inclusive: lv2 index 1 ends at 0x1fff.
uint64_t va_last(int level, int index) {
  return va_first(level, index) + ((uint64_t{1} << kLevelShift[level]) - 1);
}

std::vector<EntryView> nonzero_entries(int pid) {
  std::vector<EntryView> out;
  for (int level = 0; level < 3; ++level) {
    for (int i = 0; i < kLevelEntries[level]; ++i) {
      const uint64_t raw = entry_at(pid, level, i).raw;
      if (raw != 0) out.push_back(EntryView{pid, level, i, raw});
    }
  }
  return out;
}

// The test is is_leaf, which is not told the level, rather than kind_of.
std::vector<EntryView> leaf_entries(int pid, int level) {
  std::vector<EntryView> out;
  for (int i = 0; i < kLevelEntries[level]; ++i) {
    const PageTableEntry& e = entry_at(pid, level, i);
    if (e.is_leaf()) out.push_back(EntryView{pid, level, i, e.raw});
  }
  return out;
}

std::string hex_of(uint64_t v) {
  // The longest result, "0x", 16 digits and the terminator, takes 19 bytes.
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

std::string hex16_of(uint64_t v) {
  char buf[24];
  std::snprintf(buf, sizeof buf, "0x%016llx", static_cast<unsigned long long>(v));
  return buf;
}

namespace {

// A table pointer's frame names a block of the next level, not memory.
bool has_physical_address(int level, uint64_t raw) {
  // A swapped entry therefore still shows an address, worked out from the frame it kept.
  return kind_of(level, raw) != EntryKind::table;
}

uint64_t frame_of(uint64_t raw) { return PageTableEntry{raw}.ppn(); }

}  // namespace

EntryTable::EntryTable()
    : rows_{{"entry", "va range", "kind", "frame", "pa", "flags", "raw"}}, widths_(kColumns, 0) {
  // Starting from the header's lengths keeps a column from being narrower than its title.
  for (size_t c = 0; c < kColumns; ++c) widths_[c] = rows_[0][c].size();
}

// The cell order must match the header row set in the EntryTable constructor.
EntryRow entry_row(const EntryView& e) {
  return {"lv" + std::to_string(e.level) + "[" + std::to_string(e.index) + "]",
          hex_of(va_first(e.level, e.index)) + "-" + hex_of(va_last(e.level, e.index)),
          kind_name(kind_of(e.level, e.raw)),
          hex_of(frame_of(e.raw)),
          has_physical_address(e.level, e.raw) ? hex_of(PPN2PA(frame_of(e.raw))) : "-",
          flag_letters(e.raw),
          hex16_of(e.raw)};
}

void EntryTable::add(const EntryView& e) {
  EntryRow cells = entry_row(e);
  std::vector<std::string> row(std::make_move_iterator(cells.begin()),
                               std::make_move_iterator(cells.end()));
  // Measured before the row is moved away below.
  for (size_t c = 0; c < kColumns; ++c) widths_[c] = std::max(widths_[c], row[c].size());
  rows_.push_back(std::move(row));
}

// Call after the last add: a longer cell added later widens its own table only.
void EntryTable::align(EntryTable* tables, size_t n) {
  for (size_t c = 0; c < kColumns; ++c) {
    size_t w = 0;
    for (size_t t = 0; t < n; ++t) w = std::max(w, tables[t].widths_[c]);
    for (size_t t = 0; t < n; ++t) tables[t].widths_[c] = w;
  }
}

std::string EntryTable::render(std::string_view indent) const {
  std::string out;
  for (const std::vector<std::string>& row : rows_) {
    out += indent;
    for (size_t c = 0; c < kColumns; ++c) {
      out += row[c];
      // widths_ is never less than a cell's length, so this unsigned subtraction cannot wrap. A
      // 5-character cell in a column of 9 gets 6 spaces; the last column gets none, leaving no
      // trailing blanks.
      if (c + 1 < kColumns) out.append(widths_[c] - row[c].size() + 2, ' ');
    }
    out += '\n';
  }
  return out;
}

// Addresses and raw values go out as hex strings, since many JSON readers hold numbers as doubles
// and lose digits above 2^53.
std::string entry_json(const EntryView& e) {
  JsonObject o;
  o.number("level", e.level).number("index", e.index);
  o.text("va_first", hex_of(va_first(e.level, e.index)))
      .text("va_last", hex_of(va_last(e.level, e.index)))
      .text("kind", kind_name(kind_of(e.level, e.raw)))
      .text("frame", hex_of(frame_of(e.raw)));
  if (has_physical_address(e.level, e.raw)) {
    o.text("pa", hex_of(PPN2PA(frame_of(e.raw))));
  } else {
    // Keeps the pa key present for tables too, as an unquoted null.
    o.raw("pa", "null");
  }
  return o.text("flags", flag_letters(e.raw)).text("raw", hex16_of(e.raw)).str();
}

}  // namespace ptsim::inspect
