/*
 * Takes a stream's pending bytes out of its buffer when the header's inline fast path has no room,
 * or on a flush. A flush writes the tied stream first, through write_out rather than flush, so two
 * streams tied to each other do not recurse. After a write error the stream drops its bytes.
 */
#include "stream/out_stream.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace ptsim {

// A buffer_size of 100 becomes 640, with fast_end_ at 480.
OutStream::OutStream(int fd, size_t buffer_size)
    : fd_(fd),
      cap_(buffer_size < 4 * kSlack ? 4 * kSlack : buffer_size),
      buf_(new char[cap_]),
      cur_(buf_),
      fast_end_(buf_ + cap_ - kSlack) {}

OutStream::~OutStream() {
  flush();
  if (tie_ != nullptr && tie_->tie_ == this) tie_->tie_ = nullptr;
  delete[] buf_;
}

void OutStream::set_fd(int fd) {
  flush();
  fd_ = fd;
}

// The largest uint64_t has 20 digits, so to_chars has room.
char* number_text::write_long_dec(char* p, uint64_t v) { return std::to_chars(p, p + 20, v).ptr; }

// Writes this stream's own pending bytes, and nothing of the tied stream.
void OutStream::write_out() {
  const size_t n = pending();
  if (n == 0) return;
  cur_ = buf_;
  if (fd_ == kDiscard) return;
  if (fd_ < 0) {
    mem_.append(buf_, n);
    return;
  }
  const char* p = buf_;
  size_t left = n;
  while (left > 0 && !failed()) {
    ssize_t written = ::write(fd_, p, left);
    if (written < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      break;
    }
    p += written;
    left -= static_cast<size_t>(written);
  }
}

void OutStream::write_tie() {
  if (tie_ != nullptr) tie_->write_out();
}

bool OutStream::flush() {
  write_tie();
  write_out();
  return !failed();
}

std::string OutStream::take() {
  flush();
  std::string out;
  out.swap(mem_);
  return out;
}

void OutStream::put_slow(const char* p, size_t n) {
  if (eager_) write_tie();
  while (n > 0) {
    // Even a failed flush empties the buffer, so the loop still advances.
    if (pending() == cap_) flush();
    const size_t room = cap_ - pending();
    const size_t chunk = room < n ? room : n;
    std::memcpy(cur_, p, chunk);
    cur_ += chunk;
    p += chunk;
    n -= chunk;
  }
}

char* OutStream::make_room(size_t n) {
  if (eager_) write_tie();
  // An emptied buffer holds at least 4 * kSlack bytes.
  if (cap_ - pending() < n) flush();
  return cur_;
}

}  // namespace ptsim
