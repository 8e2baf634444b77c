// The request loop and the program's entry.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "stream/out_stream.h"
#include "request.h"

namespace ptsim {

// Splits input into lines at line feeds.  Reads in large blocks; a line may
// be as long as memory allows.  A last line without a line feed still counts.
class LineReader {
 public:
  explicit LineReader(int fd);
  explicit LineReader(std::string_view data);  // lines of data itself

  // Stores the next line, without its line feed, in line; the view is valid
  // until the next call, and the byte after it is always a line feed (one
  // is put after a last line that has none), followed by at least
  // kLinePadding readable bytes.  False at the end of input or
  // on a read error.
  bool next(std::string_view& line) { return take_buffered_line(line) || next_slow(line); }
  // errno of a failed read, 0 if none.
  int error() const { return error_; }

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
    // the input keep the loads inside the buffer.
    if (unscanned != 0) {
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
  bool fill();
  // Bytes kept free after the input: a line feed and the padding.
  static constexpr size_t kTail = 1 + kLinePadding;
  static_assert(kTail >= 48, "the scan for a line's end reads 48 bytes");
  size_t capacity() const { return buf_.size() - kTail; }

  int fd_;
  std::vector<char> buf_;
  size_t start_ = 0;    // first byte of the next line
  size_t scanned_ = 0;  // bytes after start_ known to hold no line feed
  size_t end_ = 0;      // end of the bytes read
  bool eof_ = false;
  int error_ = 0;
};

// True for the lines the request loop skips: empty lines, comments (a # in
// the first column) and lines holding only a carriage return.
bool is_skipped_line(std::string_view line);

// Opens a request file for reading; -1 with errno set when it cannot be
// opened or is a directory.
int open_request_file(const char* path);

// open_output_file's result when the path names one of the input files.
inline constexpr int kOutputIsInput = -2;

// Opens path for writing, creating it if it does not exist, and empties it
// only after checking that it is none of the open files in inputs (same
// device and inode, so links count as the same file).  Returns the
// descriptor; kOutputIsInput, with nothing changed on disk, when it is one
// of the inputs; -1 with errno set when it cannot be opened.
int open_output_file(const char* path, const int* inputs, size_t n_inputs);

// Exit status used when an output could not be written or a file opened.
inline constexpr int EXIT_IO_FAILURE = 1;

// Carries out every request line of in, writing the result file to result.
// Returns 0 at the end of input, req_handler's result when it refused a
// line, or EXIT_IO_FAILURE as soon as the result or trace stream failed.
int32_t run_requests(LineReader& in, OutStream& result);

// The whole program: ptsim REQUEST_FILE RESULT_FILE.  Returns the exit status.
int ptsim_main(int argc, char** argv);

}  // namespace ptsim
