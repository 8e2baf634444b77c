// Reading input a line at a time, with a bound on the bytes of a line held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "fast_paths.h"
#include "request/line_input.h"

namespace ptsim {

// The bytes of a line held at once by the request loop of ptsim and of
// ptsim-inspect: a longer line is read on in pieces, so that memory does not
// grow with the length of a line.
inline constexpr size_t kRequestLineHeld = size_t{1} << 18;
// Splits input into lines at line feeds.  Reads in large blocks.  A last
// line without a line feed still counts.  Holds a line whole, however long,
// unless it is given a bound: a line that does not fit in the bound is then
// handed out in part (see LinePieces) and the rest of it, read or not, is
// passed over before the next line is handed out.
class LineReader : public LinePieces {
 public:
  // Lines of the file open at fd.  max_held 0 holds every line whole;
  // otherwise at most max_held bytes of a line are held (kMinLineHeld at the
  // least) and a longer line is partial.
  explicit LineReader(int fd, size_t max_held = 0);
  explicit LineReader(std::string_view data);  // lines of data itself, whole
  // Lines of data as a file would give them whose every read returns at most
  // read_size bytes, with at most max_held bytes of a line held: for tests
  // of the partial lines.
  LineReader(std::string_view data, size_t max_held, size_t read_size);

  // Stores the next line, without its line feed, in line; the view is valid
  // until the next call, and the byte after it is always a line feed (one
  // is put after a last line that has none, and after the first part of a
  // partial line), followed by at least kLinePadding readable bytes;
  // kLineHeadroom readable bytes come before it.  False at the end of input
  // or on a read error.
  bool next(std::string_view& line) { return take_buffered_line(line) || next_slow(line); }
  // The input read and not yet handed out as lines, for a reader that finds
  // the next line's end itself; kFrontReach readable bytes follow it,
  // however short it is, none of them a line feed (but when it is empty,
  // the first may be one), and kLineHeadroom come before it.  Empty while
  // the rest of a partial line is pending.  Valid until the next call of
  // next or skip.
  std::string_view buffered() const {
    return std::string_view(buf_.data() + start_, end_ - start_);
  }
  // Passes over the first n bytes of buffered(): a line, and its line feed,
  // that the caller found there.
  void skip(size_t n) {
    start_ += n;
    scanned_ = 0;
  }
  // errno of a failed read, 0 if none.
  int error() const { return error_; }

  bool next_piece(const char*& begin, const char*& end) override;

 private:
  // Hands out the next line if its line feed is already in the buffer.
  bool take_buffered_line(std::string_view& line) {
    // An empty buffer may have no storage at all: memchr must not see its null.
    const size_t unscanned = end_ - start_ - scanned_;
    const char* const from = buf_.data() + start_ + scanned_;
#if defined(__SSE2__)
    // Nearly every line is shorter than 47 bytes: three 16-byte comparisons
    // find its end without a call of memchr, and with no test of whether the
    // first two blocks held it (which lines of 31 to 46 bytes, maps with a
    // long pa among them, would often mispredict).  The kTail bytes after
    // the input keep the loads inside the buffer.  Without fast paths, memchr
    // finds every line's end.
    if (kFastPaths && unscanned != 0) {
      const __m128i feeds = _mm_set1_epi8('\n');
      uint64_t mask = uint64_t{1} << 47;
      for (unsigned k = 0; k < 3; ++k) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16 * k));
        mask |= uint64_t{static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, feeds)))}
                << (16 * k);
      }
      const size_t at = static_cast<size_t>(__builtin_ctzll(mask));
      if (at < unscanned && at < 47) return take_line_ending_at(from + at, line);
    }
#endif
    const void* nl = unscanned == 0 ? nullptr : std::memchr(from, '\n', unscanned);
    if (nl == nullptr) {
      scanned_ = end_ - start_;
      return false;
    }
    return take_line_ending_at(static_cast<const char*>(nl), line);
  }
  // Hands out the line from start_ to the line feed at nl.
  bool take_line_ending_at(const char* nl, std::string_view& line) {
    const char* begin = buf_.data() + start_;
    const size_t len = static_cast<size_t>(nl - begin);
    line = std::string_view(begin, len);
    start_ += len + 1;
    scanned_ = 0;
    return true;
  }
  bool next_slow(std::string_view& line);
  // Clears the kFrontReach bytes after the input, which may hold line feeds
  // of input handed out before, so that buffered() finds none there.
  void clear_after_input() { std::memset(buf_.data() + end_, 0, kFrontReach); }
  bool fill();
  // Reads at most room bytes of input to to; 0 at the end or on an error.
  size_t read_some(char* to, size_t room);
  // Hands out the full buffer as the first part of a partial line.
  bool take_partial(std::string_view& line);
  // Passes over the rest of a partial line and keeps what follows it.
  void finish_partial();
  // Bytes kept free after the input: a line feed and the padding; and
  // before it, where the buffer's first line starts.
  static constexpr size_t kTail = 1 + kLinePadding;
  static constexpr size_t kHead = kLineHeadroom;
  static_assert(kTail >= 48, "the scan for a line's end reads 48 bytes");
  static_assert(kTail >= kFrontReach, "buffered() is followed by kFrontReach bytes");
  size_t capacity() const { return buf_.size() - kHead - kTail; }

  int fd_;
  std::vector<char> buf_;
  size_t start_ = kHead;  // first byte of the next line
  size_t scanned_ = 0;    // bytes after start_ known to hold no line feed
  size_t end_ = kHead;    // end of the bytes read
  bool eof_ = false;
  int error_ = 0;
  bool bounded_ = false;     // a line longer than the buffer is partial
  std::string_view data_;    // input still to give, for a reader of data
  size_t read_size_ = 0;     // the most one read of data gives
  // A partial line's rest: read into a buffer of its own, so that its first
  // part stays where it was handed out.  rest_start_ to rest_end_: bytes
  // read and not yet handed out.
  std::vector<char> rest_;
  size_t rest_start_ = 0;
  size_t rest_end_ = 0;
  bool line_ended_ = false;  // the partial line's line feed or the input's end was met
};

}  // namespace ptsim
