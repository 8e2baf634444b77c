#include "driver/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace ptsim {

namespace {
constexpr size_t kReadBlock = 1 << 18;
}

LineReader::LineReader(int fd, size_t max_held)
    : fd_(fd),
      buf_(kHead + (max_held == 0 ? kReadBlock : std::max(max_held, kMinLineHeld)) + kTail),
      bounded_(max_held != 0) {}

LineReader::LineReader(std::string_view data)
    : fd_(-1), buf_(kHead + data.size() + kTail), end_(kHead + data.size()), eof_(true) {
  if (!data.empty()) std::memcpy(buf_.data() + kHead, data.data(), data.size());
}

LineReader::LineReader(std::string_view data, size_t max_held, size_t read_size)
    : fd_(-1),
      buf_(kHead + std::max(max_held, kMinLineHeld) + kTail),
      bounded_(true),
      data_(data),
      read_size_(std::max(read_size, size_t{1})) {}

size_t LineReader::read_some(char* to, size_t room) {
  if (eof_ || error_ != 0) return 0;
  if (fd_ < 0) {
    const size_t n = std::min({room, read_size_, data_.size()});
    std::memcpy(to, data_.data(), n);
    data_.remove_prefix(n);
    eof_ = n == 0;
    return n;
  }
  for (;;) {
    const ssize_t n = ::read(fd_, to, room);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error_ = errno;
      return 0;
    }
    eof_ = n == 0;
    return static_cast<size_t>(n);
  }
}

// Reads more input after the pending partial line; false at end or error.
bool LineReader::fill() {
  if (eof_ || error_ != 0) return false;
  if (start_ > kHead) {
    std::memmove(buf_.data() + kHead, buf_.data() + start_, end_ - start_);
    end_ -= start_ - kHead;
    start_ = kHead;
  }
  if (end_ - kHead == capacity()) {  // a line longer than the buffer
    buf_.resize(kHead + capacity() * 2 + kTail);
  }
  const size_t n = read_some(buf_.data() + end_, kHead + capacity() - end_);
  end_ += n;
  clear_after_input();
  return n != 0;
}

// No line feed in what is buffered: read more, or hand out the last line.
bool LineReader::next_slow(std::string_view& line) {
  if (partial_) {
    finish_partial();
    if (take_buffered_line(line)) return true;
  }
  for (;;) {
    if (bounded_ && start_ == kHead && end_ - kHead == capacity()) return take_partial(line);
    if (!fill()) break;
    if (take_buffered_line(line)) return true;
  }
  if (error_ != 0 || start_ == end_) return false;
  buf_[end_] = '\n';  // the line feed the last line lacks, after the line
  line = std::string_view(buf_.data() + start_, end_ - start_);
  start_ = end_;
  scanned_ = 0;
  return true;
}

bool LineReader::take_partial(std::string_view& line) {
  buf_[end_] = '\n';  // after the part handed out, in the tail
  line = std::string_view(buf_.data() + kHead, end_ - kHead);
  start_ = end_;
  scanned_ = 0;
  partial_ = true;
  line_ended_ = false;
  rest_start_ = rest_end_ = 0;
  return true;
}

bool LineReader::next_piece(const char*& begin, const char*& end) {
  if (!partial_ || line_ended_) return false;
  if (rest_start_ == rest_end_) {
    if (rest_.empty()) rest_.resize(buf_.size() - kHead);
    const size_t n = read_some(rest_.data(), rest_.size() - kTail);
    if (n == 0) {  // the input ends with the line
      line_ended_ = true;
      return false;
    }
    rest_start_ = 0;
    rest_end_ = n;
  }
  char* const from = rest_.data() + rest_start_;
  const size_t n = rest_end_ - rest_start_;
  char* nl = static_cast<char*>(std::memchr(from, '\n', n));
  if (nl != nullptr) {
    line_ended_ = true;
    rest_start_ += static_cast<size_t>(nl - from) + 1;
  } else {
    nl = from + n;
    *nl = '\n';  // in the tail, after the bytes read
    rest_start_ = rest_end_;
  }
  begin = from;
  end = nl;
  return true;
}

void LineReader::finish_partial() {
  const char* begin;
  const char* end;
  while (next_piece(begin, end)) {
  }
  // What follows the line's line feed is the start of the next lines: it
  // fits in the main buffer, which is as large as the rest's.
  const size_t left = rest_end_ - rest_start_;
  std::memcpy(buf_.data() + kHead, rest_.data() + rest_start_, left);
  start_ = kHead;
  scanned_ = 0;
  end_ = kHead + left;
  clear_after_input();
  rest_start_ = rest_end_ = 0;
  partial_ = false;
  line_ended_ = false;
}

}  // namespace ptsim
