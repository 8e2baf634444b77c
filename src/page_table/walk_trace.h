// The trace text of a walk that gets to its last level, cached beside the
// table: the start of the walk for each lv1 block ("lv0 X\nlv1 Y\ncheck lv2
// pte " or "lv0 X\nhuge page check lv1 pte Y err ") and, for each lv2 entry,
// its page's cur_va line and the entry's digits above its flag byte.  Each
// piece holds exactly what formatting the same numbers in the trace's
// show-base setting writes, keyed by those numbers and that setting, and is
// made again when they change; a walk copies it instead of formatting two or
// three numbers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "format/trace.h"
#include "page_table/entry.h"
#include "page_table/streams.h"
#include "stream/out_stream.h"

namespace ptsim {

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
    static constexpr size_t kPassCopy = 64;  // "lv0 " 0x, 16 digits, "\nlv1 " ... "pte 0x"
    char text[80];
  };
  // The text of a walk's page, for lv2 entry i2: its cur_va line "cur_va
  // P\n" (P the page's address, i2 << 12), and the digits of the entry but
  // its last two.  The entry's flag byte, which accesses, swaps and
  // attribute updates change, is its last two digits whenever the bits
  // above it are not all zero, so a walk copies the digits it keeps and
  // adds the flags' two from a table.
  struct PageText {
    // The entry's bits above its flag byte, and the show-base setting in bit
    // 63, as when the text was made.  Such bits are below bit 56, and all
    // zero (the entry's digits then depend on its flags) is never stored:
    // ~0 matches no entry.
    uint64_t key = ~uint64_t{0};
    uint8_t va_len = 0;      // 0 until the cur_va line is made
    bool va_base = false;    // the show-base setting of the cur_va line
    uint8_t digits_len = 0;
    // "cur_va " 0x, 6 digits (the model's pages are below 0x800000) and a
    // line feed fit.
    char va_line[16];
    char digits[16];         // at most 14 digits: the bits above the flag byte
  };

  WalkTrace() : pages_(std::make_unique<PageText[]>(LV2_ENTRIES)) {}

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
  // The start text of block i1 as the last walk through it left it.
  const Start& start_of(uint64_t i1) const { return starts_[i1 % LV1_ENTRIES]; }
  PageText* pages() { return pages_.get(); }

  // What a walk at va adds to an entry's bits above its flag byte to make
  // the key its text must have: the show-base setting base in bit 63, and
  // in bit 62, which no stored key has, whether va has bits above the
  // model's (which take no part in the walk but are shown in its cur_va
  // lines: such a walk's pages are never the i2 << 12 of their text).
  static uint64_t page_tag(bool base, uint64_t va) {
    return uint64_t{base} << 63 | uint64_t{(va >> 39) != 0} << 62;
  }

  // The trace lines of a walk that passes at lv2 entry e2 (its text text,
  // page address page) of the block whose text is start, cur_va where
  // kCurVa says; tag is page_tag of the walk.
  template <CurVa kCurVa>
  __attribute__((always_inline)) static void write_pass(const Start& start, PageText& text,
                                                        uint64_t page, uint64_t tag,
                                                        PageTableEntry e2);

 private:
  // write_pass when text does not hold e2's digits: makes it again and
  // formats the entry.  Out of line, as it is rare.
  template <CurVa kCurVa>
  __attribute__((noinline)) static void write_pass_new(const Start& start, PageText& text,
                                                       uint64_t page, PageTableEntry e2);
  // The lines write_pass writes, the cur_va line written by va_line and the
  // lv2 entry's digits by digits.
  template <CurVa kCurVa, class VaLine, class Digits>
  __attribute__((always_inline)) static void pass_lines(const Start& start, VaLine va_line,
                                                        Digits digits);
  static void make_start(Start& start, PageTableEntry e0, PageTableEntry e1);
  // Makes t for the page at page, whose lv2 entry is e2, with show-base
  // setting base.
  static void make_page_text(PageText& t, uint64_t page, PageTableEntry e2, bool base);

  Start starts_[LV1_ENTRIES];
  std::unique_ptr<PageText[]> pages_;
};

template <WalkTrace::CurVa kCurVa, class VaLine, class Digits>
inline void WalkTrace::pass_lines(const Start& start, VaLine va_line, Digits digits) {
  OutStream::Burst line(*global_out);
  if (kCurVa == CurVa::kBefore) va_line(line);
  line.fixed_from<Start::kPassCopy>(start.text, start.pass_len);
  digits(line);
  line << trace::kErr << "0\n";
  if (kCurVa == CurVa::kAfter) va_line(line), line << dec;
}

template <WalkTrace::CurVa kCurVa>
inline void WalkTrace::write_pass(const Start& start, PageText& text, uint64_t page,
                                  uint64_t tag, PageTableEntry e2) {
  if (text.key != (e2.raw >> 8 | tag)) return write_pass_new<kCurVa>(start, text, page, e2);
  pass_lines<kCurVa>(
      start, [&](OutStream::Burst& line) { line.fixed(text.va_line, text.va_len); },
      [&](OutStream::Burst& line) {
        line.fixed(text.digits, text.digits_len) << hex_pair(e2.attr_bits());
      });
}

template <WalkTrace::CurVa kCurVa>
void WalkTrace::write_pass_new(const Start& start, PageText& text, uint64_t page,
                               PageTableEntry e2) {
  const auto digits = [&](OutStream::Burst& line) { line << bare_hex(e2.raw); };
  if ((page >> 39) != 0) {  // not the page of text, which keeps nothing of it
    // start.base is the trace's setting, and the trace is in hexadecimal.
    return pass_lines<kCurVa>(
        start,
        [&](OutStream::Burst& line) { line << trace::kCurVa << hex_digits(page) << lf; },
        digits);
  }
  make_page_text(text, page, e2, start.base);
  pass_lines<kCurVa>(
      start, [&](OutStream::Burst& line) { line.fixed(text.va_line, text.va_len); }, digits);
}

}  // namespace ptsim
