/*
 * Draws the page tables of all processes as one SVG picture with a rect per entry, and keeps the
 * slot numbering and table snapshots that go with it. A slot id counts through process 0's lv0,
 * lv1 and lv2 entries, then process 1's, and so on; slot_at and slot_id convert between that id
 * and its parts. current_values takes a full snapshot, and take_changes then compares proc_vms
 * with it, returns the differences and brings it up to date, so a caller must pass the same
 * snapshot after each request. table_picture draws from the snapshot it is given. A standalone
 * picture carries its own colours, while one inside a page gets them from picture_css.
 */
#include "view/picture.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/inspect.h"
#include "driver/driver.h"

#include "replay/entries.h"

namespace ptsim::inspect {

namespace {

// Geometry, in pixels.  Each lv2 block of 512 cells is a grid of 32 columns
// and 16 rows; its lv1 entry spans the block's width above it, and lv0
// spans all four blocks.
constexpr int kCell = 8;        // pitch of an lv2 cell (drawn 1 pixel smaller)
// Must divide BLOCK_ENTRIES evenly: kRows rounds down, so a partly filled last row would be drawn
// but not counted in the height.
constexpr int kColumns = 32;    // lv2 cells per grid row
constexpr int kBlockGap = 12;   // between the grids of two blocks
constexpr int kBarHeight = 12;  // an lv0 or lv1 entry
constexpr int kLeft = 34;       // room for the level labels
constexpr int kBlockWidth = kColumns * kCell;
constexpr int kRows = BLOCK_ENTRIES / kColumns;
// With four blocks this is 34 + 4 * 256 + 3 * 12 + 4 = 1098; the last 4 is the right margin, which
// box_of also leaves beside the lv0 bar.
constexpr int kWidth = kLeft + LV1_ENTRIES * kBlockWidth + (LV1_ENTRIES - 1) * kBlockGap + 4;
// The terms are, from the top, the title, the lv0 bar, a gap, the lv1 bar, a gap, the lv2 grid and
// the line of index labels: 18 + 12 + 4 + 12 + 6 + 128 + 14 = 194. box_of and append_process
// repeat the same offsets, so a change here has to be made there too.
constexpr int kProcessHeight = 18 + kBarHeight + 4 + kBarHeight + 6 + kRows * kCell + 14;
constexpr int kCaptionHeight = 22;
constexpr int kLegendHeight = 22;

// Where a level's slots begin within a process's.
int level_offset(int level) {
  // Any level other than 0 and 1 is taken as 2.
  return level == 0 ? 0 : level == 1 ? LV0_ENTRIES : LV0_ENTRIES + LV1_ENTRIES;
}

// Block 0 starts at x = 34 and block 1 at 34 + 256 + 12 = 302.
int block_x(int block) { return kLeft + block * (kBlockWidth + kBlockGap); }

// Compares the text of the names, not their addresses. A kind missing from the table gets the
// first entry's colour, so the table must not be empty.
const char* fill_of(const char* kind) {
  for (const KindColour& k : kKindColours) {
    if (std::string_view(k.kind) == kind) return k.fill;
  }
  return kKindColours[0].fill;
}

// Where a slot's cell lies: x, y, width, height.
struct Box {
  int x, y, w, h;
};

// For lv2 index 600, block is 1 and k is 88, which is column 24 of row 2: x = 302 + 24 * 8 = 494
// and y = top + 52 + 2 * 8. The lv0 bar ignores s.index and takes the full width, so it has room
// for one entry per process.
Box box_of(const Slot& s, int top) {
  const int lv0_y = top + 18, lv1_y = lv0_y + kBarHeight + 4, lv2_y = lv1_y + kBarHeight + 6;
  if (s.level == 0) return {kLeft, lv0_y, kWidth - kLeft - 4, kBarHeight - 1};
  if (s.level == 1) return {block_x(s.index), lv1_y, kBlockWidth - 1, kBarHeight - 1};
  const int block = s.index / BLOCK_ENTRIES, k = s.index % BLOCK_ENTRIES;
  return {block_x(block) + (k % kColumns) * kCell, lv2_y + (k / kColumns) * kCell, kCell - 1,
          kCell - 1};
}

// The text `state` prints for the entry in a slot, on one line.
std::string entry_text(const Slot& s, uint64_t raw) {
  const EntryRow row = entry_row(EntryView{s.pid, s.level, s.index, raw});
  std::string t;
  for (const std::string& c : row) {
    // Tests the text so far, not the column number, so empty leading columns add no blanks.
    if (!t.empty()) t += "  ";
    t += c;
  }
  return t;
}

// The data- attributes are what the page's style and script select cells by; data-level in
// particular marks a rect as a cell.
void append_cell(std::string& out, int id, uint64_t raw, bool changed, bool standalone,
                 int top) {
  const Slot s = slot_at(id);
  const Box b = box_of(s, top);
  const char* kind = cell_kind(s.level, raw);
  out += "<rect x=\"" + std::to_string(b.x) + "\" y=\"" + std::to_string(b.y) + "\" width=\"" +
         std::to_string(b.w) + "\" height=\"" + std::to_string(b.h) + "\" data-pid=\"" +
         std::to_string(s.pid) + "\" data-level=\"" + std::to_string(s.level) +
         "\" data-index=\"" + std::to_string(s.index) + "\" data-kind=\"" + kind + "\"";
  // A standalone picture has no page style to colour it, so the fill and the outline of a changed
  // cell are written into the rect itself.
  if (standalone) {
    out += " fill=\"";
    out += fill_of(kind);
    out += '"';
    if (changed) out += " stroke=\"#111\" stroke-width=\"1.5\"";
  }
  if (changed) out += " class=\"chg\"";
  // Only entries that are not zero get a tooltip, which keeps the many empty cells short.
  if (standalone && raw != 0) {
    out += "><title>" + xml_escaped(entry_text(s, raw)) + "</title></rect>\n";
  } else {
    out += "/>\n";
  }
}

// Only text is escaped; cls goes in as it is and must be a plain class name.
void append_text(std::string& out, int x, int y, std::string_view cls, std::string_view text) {
  out += "<text x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) + "\" class=\"" +
         std::string(cls) + "\">" + xml_escaped(text) + "</text>\n";
}

// changed must be sorted in ascending order, since each cell is looked up in it by binary search.
void append_process(std::string& out, const TableValues& values, const std::vector<int>& changed,
                    bool standalone, int pid, int top) {
  out += "<g class=\"process\" data-pid=\"" + std::to_string(pid) + "\">\n";
  append_text(out, 0, top + 13, "title", "process " + std::to_string(pid));
  append_text(out, 0, top + 18 + 10, "label", "lv0");
  append_text(out, 0, top + 18 + kBarHeight + 4 + 10, "label", "lv1");
  // The lv2 grid starts at top + 18 + 2 * 12 + 10 = top + 52; the last 10 sets the baseline beside
  // its first row.
  append_text(out, 0, top + 18 + 2 * kBarHeight + 10 + 10, "label", "lv2");
  for (int b = 0; b < LV1_ENTRIES; ++b) {
    const int base = b * BLOCK_ENTRIES;
    append_text(out, block_x(b), top + kProcessHeight - 3, "index",
                "lv2[" + std::to_string(base) + "-" + std::to_string(base + BLOCK_ENTRIES - 1) +
                    "]  va " + hex_of(va_first(1, b)) + "-" + hex_of(va_last(1, b)));
  }
  // Cells are written in ascending slot order, one per slot. The page's script uses a cell's place
  // in the document as its slot id, so skipping or reordering cells would make it colour and
  // describe the wrong entries.
  for (int i = 0; i < kSlotsPerProcess; ++i) {
    const int id = pid * kSlotsPerProcess + i;
    const bool chg = std::binary_search(changed.begin(), changed.end(), id);
    append_cell(out, id, values[static_cast<size_t>(id)], chg, standalone, top);
  }
  out += "</g>\n";
}

// The key rects carry no data-level, so the page's script does not count them as cells.
void append_legend(std::string& out, int top) {
  int x = kLeft;
  for (const KindColour& k : kKindColours) {
    out += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(top + 5) +
           "\" width=\"11\" height=\"11\" fill=\"" + k.fill + "\" class=\"key\"/>\n";
    append_text(out, x + 15, top + 15, "label", k.kind);
    x += 90;
  }
  out += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(top + 5) +
         "\" width=\"11\" height=\"11\" fill=\"none\" stroke=\"#111\" stroke-width=\"1.5\"/>\n";
  append_text(out, x + 15, top + 15, "label", "changed by this request");
}

}  // namespace

// Expects an id from 0 to kSlots - 1. The remainder i is measured against the levels in slot
// order: id kSlotsPerProcess + LV0_ENTRIES, for example, gives process 1, level 1, index 0.
Slot slot_at(int id) {
  const int pid = id / kSlotsPerProcess, i = id % kSlotsPerProcess;
  if (i < LV0_ENTRIES) return {pid, 0, i};
  if (i < LV0_ENTRIES + LV1_ENTRIES) return {pid, 1, i - LV0_ENTRIES};
  return {pid, 2, i - LV0_ENTRIES - LV1_ENTRIES};
}

// The inverse of slot_at. Nothing is range checked: an index past its level's end gives the id of
// a slot in a later level or process.
int slot_id(int pid, int level, int index) {
  return pid * kSlotsPerProcess + level_offset(level) + index;
}

TableValues current_values() {
  TableValues v{};
  for (int id = 0; id < kSlots; ++id) {
    const Slot s = slot_at(id);
    v[static_cast<size_t>(id)] = raw_at(s.pid, s.level, s.index);
  }
  return v;
}

// Writes each new value into seen as it finds it, so a second call with the tables unchanged
// returns nothing. The changes come out in ascending slot order, each with its old and new raw
// value.
std::vector<SlotChange> take_changes(TableValues& seen) {
  std::vector<SlotChange> changed;
  for (int p = 0; p < NUM_PROCS; ++p) {
    const PageTable& t = proc_vms[p];
    // One pointer per level: the arrays are contiguous, and this runs after
    // every request of a page.
    const PageTableEntry* levels[3] = {&t.lv0_at(0), &t.lv1_at(0), &t.lv2_at(0)};
    // Holds the id of the current level's first slot; adding n after each level keeps it in step
    // with level_offset.
    int id = p * kSlotsPerProcess;
    for (int level = 0; level < 3; ++level) {
      const int n = level == 0 ? LV0_ENTRIES : level == 1 ? LV1_ENTRIES : LV2_ENTRIES;
      // Runs of 64 entries are compared at once: most requests change a few
      // entries, and a page needs this after each of its requests.
      static_assert(sizeof(PageTableEntry) == sizeof(uint64_t));
      constexpr int kRun = 64;
      for (int start = 0; start < n; start += kRun) {
        // The last run of a level may be shorter than 64, and a level with fewer entries is one
        // short run.
        const int end = start + kRun < n ? start + kRun : n;
        uint64_t* old = &seen[static_cast<size_t>(id + start)];
        const PageTableEntry* now = levels[level] + start;
        // Comparing bytes with an array of uint64_t works only while an entry is exactly its raw
        // value, which is why the size is asserted above.
        if (std::memcmp(old, now, static_cast<size_t>(end - start) * sizeof(uint64_t)) != 0) {
          for (int i = 0; i < end - start; ++i) {
            if (now[i].raw != old[i]) {
              changed.push_back(SlotChange{id + start + i, old[i], now[i].raw});
              old[i] = now[i].raw;
            }
          }
        }
      }
      id += n;
    }
  }
  return changed;
}

// Zero is tested first, so kind_of is not asked about an empty entry. The name ends up in
// data-kind and has to match a kind in kKindColours to get its own colour.
const char* cell_kind(int level, uint64_t raw) {
  return raw == 0 ? "empty" : kind_name(kind_of(level, raw));
}

std::string table_picture(const TableValues& values, const PictureMarks& marks, bool standalone,
                          std::string_view caption) {
  // Sorted in a copy, because marks is const and append_process needs the ids in order.
  std::vector<int> changed = marks.changed;
  std::sort(changed.begin(), changed.end());
  const int top = caption.empty() ? 0 : kCaptionHeight;
  const int height = top + NUM_PROCS * kProcessHeight + kLegendHeight;
  std::string out;
  // An XML declaration is allowed only at the very start of a document, so a picture placed inside
  // an HTML page must go without it.
  if (standalone) out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(kWidth) +
         "\" height=\"" + std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(kWidth) +
         " " + std::to_string(height) + "\" id=\"picture\">\n";
  if (standalone) {
    out += "<style>text { font: 11px sans-serif; fill: #222; } text.title { font-weight: bold; }"
           " text.index { font-size: 9px; fill: #666; }</style>\n";
    // SVG paints in document order, so the background has to come before the cells.
    out += "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n";
  }
  if (!caption.empty()) append_text(out, 0, 15, "caption", caption);
  for (int p = 0; p < NUM_PROCS; ++p) {
    append_process(out, values, changed, standalone, p, top + p * kProcessHeight);
  }
  append_legend(out, top + NUM_PROCS * kProcessHeight);
  out += "</svg>\n";
  return out;
}

// The selectors rely on the id "picture" that table_picture writes and on the data-kind of each
// cell. When the page's script changes data-kind, the colour follows with no further work.
std::string picture_css() {
  std::string css;
  for (const KindColour& k : kKindColours) {
    css += "#picture rect[data-kind=\"" + std::string(k.kind) + "\"] { fill: " + k.fill + "; }\n";
  }
  return css;
}

// Without a path the text goes to emit. With one, input_fd is passed along with the message for an
// output file that is also the request file. Failure on either way gives kStatusTrouble.
int write_output(const std::optional<std::string_view>& path, int input_fd,
                 const std::string& text) {
  if (!path) return emit(text) ? kStatusOk : kStatusTrouble;
  return write_output_file(std::string(*path), text, &input_fd, 1,
                           "output file is the request file: ")
             ? kStatusOk
             : kStatusTrouble;
}

// Escapes what element text and double-quoted attribute values need; an apostrophe stays as it is,
// so the result does not suit a single-quoted attribute. Each input character is handled once into
// a new string, so the ampersands it adds are not escaped again.
std::string xml_escaped(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace ptsim::inspect
