// The trace text of a walk that gets to its last level: the start of the
// walk for each lv1 block ("lv0 X\nlv1 Y\ncheck lv2 pte " or "lv0 X\nhuge
// page check lv1 pte Y err "), cached beside the table, and each page's
// cur_va line and lv2 entry, formatted as the walk writes them.  The start
// holds exactly what formatting the same numbers in the trace's show-base
// setting writes, keyed by those numbers and that setting, and is made
// again when they change; a walk copies it instead of formatting two
// numbers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/trace.h"
#include "page_table/entry.h"
#include "stream/streams.h"
#include "stream/out_stream.h"

namespace ptsim {

// The text between the lv2 entry of a page whose walk passes and the
// digits of the next page's address: the rest of the check line (" err 0"),
// its line feed, the next cur_va label and the 0x that an address other
// than 0 has when the base is shown.  Padded with zeros, so that 16 bytes
// may be copied from the start of any of its pieces.
struct PassJoint {
  // Where each piece starts: the end of the check line, the line feed, the
  // label.  Copied from a piece on, the text runs to the next digits.
  enum Piece : size_t {
    kCheckEnd = 0,
    kLineFeed = sizeof(trace::kErr),  // " err " and the status 0
    kLabel = kLineFeed + 1,
  };
  // Where the 0x before the next page's digits starts.
  static constexpr size_t kPrefixAt = kLabel + sizeof(trace::kCurVa) - 1;
  static_assert(kPrefixAt + 2 <= 16);

  char text[32] = {};
  constexpr PassJoint() {
    size_t n = 0;
    for (const char c : trace::view(trace::kErr)) text[n++] = c;
    text[n++] = '0';
    text[n++] = '\n';
    for (const char c : trace::view(trace::kCurVa)) text[n++] = c;
    text[n++] = '0';
    text[n++] = 'x';
  }
  const char* from(Piece piece) const { return text + piece; }
  // The bytes from piece to the next page's digits, with the 0x when the
  // address is written with one.
  static constexpr size_t length_from(Piece piece, bool prefixed) {
    return kPrefixAt - piece + 2 * size_t{prefixed};
  }
};
inline constexpr PassJoint kPassJoint{};

class WalkTrace {
 public:
  // Where a walk writes the cur_va line of a multi-page access, in the
  // burst of its own lines: before them for every page after the first
  // (kBefore), after them for the first page, whose line names its page
  // (kAfter), or not at all (kNone, a single-page walk).
  enum class CurVa { kNone, kBefore, kAfter };

  // The start of a walk's trace for one lv1 block.
  struct Start {
    uint64_t e0 = 0, e1 = 0;  // lv0 entries on a walk are valid, so never 0
    bool base = false;        // the trace stream's show-base setting
    uint8_t len = 0;
    // For a table block: len and the 0x (when the base is shown) of the
    // lv2 entry of a walk that passes, which is valid and so never 0.
    uint8_t pass_len = 0;
    uint8_t table_base = 0;  // 1 + base for a table block, 0 for a huge page
    static constexpr size_t kPassCopy = 64;  // "lv0 " 0x, 16 digits, "\nlv1 " ... "pte 0x"
    // Copies of the whole start read this many bytes from lines().
    static constexpr size_t kLinesCopy = 100;
    // A line feed, then the start's lines: the line feed ends the cur_va
    // line that comes before them on every page after the first.
    // Padded so that a Start is 128 bytes: an index is then a shift.
    char text[108];
    const char* lines() const { return text + 1; }
  };
  static_assert(sizeof(Start) == 128);
  // The start text for the block of lv1 entry i1, whose walk read e0 and e1:
  // made again when they or the trace's show-base setting differ from when
  // it was made.
  const Start& start(uint64_t i1, PageTableEntry e0, PageTableEntry e1) {
    Start& s = starts_[i1 % LV1_ENTRIES];
    if (s.e0 != e0.raw || s.e1 != e1.raw || s.base != global_out->show_base()) {
      make_start(s, e0, e1);
    }
    return s;
  }
  // Zero when start was made for a table block from lv0 entry e0 and lv1
  // entry e1 in the trace's show-base setting (so that they are valid and
  // e1 a table pointer), as a walk reading them may use it; otherwise not.
  static uint64_t table_start_misses(const Start& start, PageTableEntry e0, PageTableEntry e1) {
    return (start.e0 ^ e0.raw) | (start.e1 ^ e1.raw) |
           (start.table_base ^ (1u + global_out->show_base()));
  }
  // The start text of block i1 as the last walk through it left it.
  const Start& start_of(uint64_t i1) const { return starts_[i1 % LV1_ENTRIES]; }
  // At most the bytes write_pass writes: the cur_va line, the start, the
  // entry and the end of its line.
  static constexpr size_t kMaxPass = sizeof(trace::kCurVa) + number_text::kMaxNumber +
                                     Start::kPassCopy + number_text::kMaxNumber +
                                     sizeof(trace::kErr) + 2;
  // The trace lines of a walk that passes at lv2 entry e2 (page address
  // page) of the block whose text is start, cur_va where kCurVa says.  The
  // page's cur_va line and the entry are formatted each time: text kept for
  // every entry of the three tables would not stay in the first-level cache.
  // Line is the burst they are written in: OutStream::FitBurst only when
  // the trace has_room(0).
  template <CurVa kCurVa, class Line = OutStream::Burst>
  __attribute__((always_inline)) static void write_pass(const Start& start, uint64_t page,
                                                        PageTableEntry e2);

 private:
  // The lines write_pass writes, the cur_va line written by va_line and the
  // lv2 entry's digits by digits.
  template <CurVa kCurVa, class Line, class VaLine, class Digits>
  __attribute__((always_inline)) static void pass_lines(const Start& start, VaLine va_line,
                                                        Digits digits);
  static void make_start(Start& start, PageTableEntry e0, PageTableEntry e1);

  Start starts_[LV1_ENTRIES];
};

template <WalkTrace::CurVa kCurVa, class Line, class VaLine, class Digits>
inline void WalkTrace::pass_lines(const Start& start, VaLine va_line, Digits digits) {
  Line line(*global_out);
  if (kCurVa == CurVa::kBefore) va_line(line);
  line.template fixed_from<Start::kPassCopy>(start.lines(), start.pass_len);
  digits(line);
  line << trace::kErr << "0\n";
  if (kCurVa == CurVa::kAfter) va_line(line), line << dec;
}

template <WalkTrace::CurVa kCurVa, class Line>
inline void WalkTrace::write_pass(const Start& start, uint64_t page, PageTableEntry e2) {
  // The trace is in hexadecimal here, its show-base setting start.base.
  // A page and an entry below 2^32, as nearly all are, have their digits
  // made in one pass; the text is the same.
  if (((page | e2.raw) >> 32) == 0) {
    const number_text::TwoHex t =
        number_text::two_hex(static_cast<uint32_t>(page), static_cast<uint32_t>(e2.raw));
    return pass_lines<kCurVa, Line>(
        start,
        [&](Line& line) {
          line << trace::kCurVa << base_of(page) << HexOfTwo{t, 0} << lf;
        },
        [&](Line& line) { line << HexOfTwo{t, 1}; });
  }
  pass_lines<kCurVa, Line>(
      start, [&](Line& line) { line << trace::kCurVa << hex_digits(page) << lf; },
      [&](Line& line) { line << bare_hex(e2.raw); });
}

}  // namespace ptsim
