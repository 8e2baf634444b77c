// The table picture shared by `html` and `svg`: every entry slot of the three
// processes as one SVG cell, coloured by its kind.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page_table/page_table.h"

namespace ptsim::inspect {

// Slots are numbered process by process, and within a process lv0, lv1,
// then lv2 by index: the order of the cells in the picture.
inline constexpr int kSlotsPerProcess = LV0_ENTRIES + LV1_ENTRIES + LV2_ENTRIES;
inline constexpr int kSlots = NUM_PROCS * kSlotsPerProcess;

struct Slot {
  int pid = 0;
  int level = 0;
  int index = 0;
};
Slot slot_at(int id);
int slot_id(int pid, int level, int index);

// Every slot's value as the tables hold it now.
using TableValues = std::array<uint64_t, kSlots>;
TableValues current_values();

// One slot whose value a request changed.
struct SlotChange {
  int slot = 0;
  uint64_t before = 0;
  uint64_t after = 0;
};
// The slots whose value differs from seen, in slot order; seen becomes the
// tables' values now.
std::vector<SlotChange> take_changes(TableValues& seen);

// The cell's kind: the `state` kind of a non-zero value, "empty" for zero.
const char* cell_kind(int level, uint64_t raw);

// Every cell kind with its fill colour, "empty" first.
struct KindColour {
  const char* kind;
  const char* fill;
};
inline constexpr std::array<KindColour, 6> kKindColours{{
    {"empty", "#f1f1f1"},
    {"table", "#8c8c8c"},
    {"leaf-4k", "#3b82c4"},
    {"leaf-2m", "#7b4fb8"},
    {"swapped", "#e8a33a"},
    {"other", "#d9534f"},
}};

// What the cells show besides their kind.
struct PictureMarks {
  std::vector<int> changed;  // slots the request changed: outlined
};

// The picture of the values as one <svg> element.  standalone: a document of
// its own (XML declaration, fill attributes, a <title> per non-empty cell);
// otherwise the fragment a page embeds and styles with picture_css().
std::string table_picture(const TableValues& values, const PictureMarks& marks, bool standalone,
                          std::string_view caption);
// The style sheet that colours an embedded picture's cells by data-kind.
std::string picture_css();

// Writes a subcommand's output to the file at path, which must not be the
// input input_fd, or with no path to standard output.  The status to exit with.
int write_output(const std::optional<std::string_view>& path, int input_fd,
                 const std::string& text);

// s with &, <, > and " as character references, for XML text and attributes.
std::string xml_escaped(std::string_view s);

}  // namespace ptsim::inspect
