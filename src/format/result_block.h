// The result file's grammar, with its one writer and its one reader.
//
// After a maintenance request (op_type 0-9) a block whose first line gives
// the number of lines that follow:
//   success: "9", then one summary line per process (0, 1, 2) and level
//            (lv0, lv1, lv2): "COUNT CHECKSUM", the leaf count in decimal
//            and the checksum in hexadecimal;
//   failure: "1", then "-1".
// After an access, one line per process: "0 PA" when it passed, otherwise
// its negative status.  Hexadecimal numbers carry 0x, except zero, written
// 0; decimal numbers have no leading zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "fast_paths.h"
#include "page_table/entry.h"
#include "stream/out_stream.h"

namespace ptsim {

// A success block summarises every level (NUM_LEVELS) of every process
// (NUM_PROCS), processes in turn and levels within each.
inline constexpr int32_t kSuccessLines = NUM_PROCS * NUM_LEVELS;  // the header of success
inline constexpr int32_t kFailureLines = 1;                       // the header of failure
inline constexpr int32_t kFailureStatus = -1;  // the failure line, whatever the request's sum

// Count of leaf entries and checksum of one level array: a summary line.
struct LevelSummary {
  uint64_t count = 0;
  uint64_t checksum = 0;
  constexpr bool operator==(const LevelSummary&) const = default;
};

// ---- Writer -------------------------------------------------------------------

// The success block's header line.
inline constexpr char kSuccessHeader[] = "9\n";
static_assert(kSuccessLines == 9 && kSuccessHeader[0] == '0' + kSuccessLines);

// The start of the summary line of every count up to kTabledCounts, its
// decimal digits and the space after them, each in 8 bytes whose last holds
// their length: a count is one copy and one load rather than a formatted
// number.
inline constexpr unsigned kTabledCounts = 2048;
struct CountDigits {
  static constexpr size_t kEntry = 8;
  char text[kTabledCounts + 1][kEntry] = {};
  constexpr CountDigits() {
    for (unsigned c = 0; c <= kTabledCounts; ++c) {
      const unsigned n = 1u + unsigned{c >= 10} + unsigned{c >= 100} + unsigned{c >= 1000};
      for (unsigned k = 0, rest = c; k < n; ++k, rest /= 10) {
        text[c][n - 1 - k] = static_cast<char>('0' + rest % 10);
      }
      text[c][n] = ' ';
      text[c][kEntry - 1] = static_cast<char>(n + 1);
    }
  }
};
inline constexpr CountDigits kCountDigits;
// The entry's copy ends before the 0x and 16 digits that formatting the
// checksum after the count stores: it needs no room of its own.
static_assert(CountDigits::kEntry <= 1 + 1 + 2 + 16);

// A summary line at p, line feed included, the checksum's 0x shown when
// with_base (as on a result stream); returns the end.  p must have room for
// the line and the 16 digits formatting a checksum always stores.
__attribute__((always_inline)) inline char* put_summary_line(char* p, const LevelSummary& s,
                                                             bool with_base = true) {
  if (s.count <= kTabledCounts) {
    const char (&start)[CountDigits::kEntry] = kCountDigits.text[s.count];
    std::memcpy(p, start, CountDigits::kEntry);
    p += static_cast<unsigned char>(start[CountDigits::kEntry - 1]);
  } else {
    p = number_text::format(p, s.count, false, true);
    *p++ = ' ';
  }
  p = number_text::format(p, s.checksum, true, with_base);
  *p++ = '\n';
  return p;
}

// The same line written to a stream in its show-base setting, leaving the
// stream in decimal, as one write.
inline void write_summary_line(OutStream& stream, const LevelSummary& s) {
  stream << dec;
  const bool with_base = stream.show_base();
  stream.put_line([&](char* p) { return put_summary_line(p, s, with_base); });
}

// The block of a failed maintenance request.
inline void write_failure_block(OutStream& stream) {
  stream << dec << kFailureLines << lf << kFailureStatus << lf;
}

// The access line of a passed access to pa, whose hexadecimal digits (no
// 0x) are the first n of digits.
__attribute__((always_inline)) inline void write_access_pass(OutStream& stream, uint64_t pa, const char (&digits)[16],
                              size_t n) {
  OutStream::Burst b(stream);
  // "0x" is always stored and kept only when shown: no branch on the value.
  b.fixed_from<4>("0 0x", 2 + 2 * static_cast<size_t>(stream.show_base() & (pa != 0)));
  (b << dec).fixed(digits, n) << lf;
}

// write_access_line by its rule alone: the status, and for 0 the physical
// address in hexadecimal, formatted as they are written.
inline void write_access_line_plain(OutStream& stream, int32_t ret, uint64_t pa) {
  OutStream::Burst line(stream);
  line << dec << ret;
  if (ret == 0) line << " " << hex << pa << dec;
  line << lf;
}

// The access line of status ret (pa shown only for 0).
inline void write_access_line(OutStream& stream, int32_t ret, uint64_t pa) {
  if constexpr (!kFastPaths) return write_access_line_plain(stream, ret, pa);
  if (ret == 0) {
    char digits[16];
    const size_t n = static_cast<size_t>(number_text::write_hex(digits, pa) - digits);
    return write_access_pass(stream, pa, digits, n);
  }
  OutStream::Burst(stream) << dec << ret << lf;
}

// ---- Reader -------------------------------------------------------------------
// Each reads one line (without its line feed) as the writer writes it and
// returns false for any other text.

// A block's header: the number of lines that follow, kSuccessLines or
// kFailureLines.
bool read_block_header(std::string_view line, int32_t& lines_after);
bool read_summary_line(std::string_view line, LevelSummary& s);
// The line of a failed block.
bool read_failure_line(std::string_view line);
// An access line: its status, and for status 0 the physical address (0
// otherwise).
bool read_access_line(std::string_view line, int32_t& ret, uint64_t& pa);

// A whole maintenance block at the start of text: failed, or the nine
// summaries by process and level.  Returns the bytes it spans (its last line
// feed included), 0 if text does not start with a complete block.
struct SummaryBlock {
  bool failed = false;
  LevelSummary levels[NUM_PROCS][NUM_LEVELS] = {};
};
size_t read_summary_block(std::string_view text, SummaryBlock& block);

}  // namespace ptsim
