/*
 * Collects bytes in a buffer and passes them to a descriptor, to memory or to nothing. put_slow
 * and make_room flush when space runs out, and a flush writes the tied stream's bytes before its
 * own. The first write error sticks: later descriptor output is dropped.
 */
#include "out_stream.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>

namespace ptsim {

OutStream::OutStream(int fd, size_t buffer_size)
    : fd_(fd), cap_(buffer_size < kMaxNumber ? kMaxNumber : buffer_size), buf_(new char[cap_]) {}

OutStream::~OutStream() {
  flush();
  // The partner may outlive this stream, so its pointer back is cleared.
  if (tie_ != nullptr && tie_->tie_ == this) tie_->tie_ = nullptr;
  delete[] buf_;
}

void OutStream::set_fd(int fd) {
  flush();
  fd_ = fd;
}

char* OutStream::write_dec(char* p, uint64_t v) { return std::to_chars(p, p + 20, v).ptr; }

// Writes this stream's own pending bytes, and nothing of the tied stream.
void OutStream::write_out() {
  if (len_ == 0) return;
  if (fd_ == kDiscard) {
    len_ = 0;
    return;
  }
  if (fd_ < 0) {
    mem_.append(buf_, len_);
    len_ = 0;
    return;
  }
  const char* p = buf_;
  size_t left = len_;
  // Emptied up front: after a failed write the rest is lost, not retried.
  len_ = 0;
  while (left > 0 && !failed()) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void OutStream::write_tie() {
  // Not flush(), which would recurse without end between two streams tied to each other.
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
    // With cap_ 24 and an empty buffer, 30 bytes go in as 24, a flush, then 6.
    if (len_ == cap_) flush();
    const size_t chunk = cap_ - len_ < n ? cap_ - len_ : n;
    std::memcpy(buf_ + len_, p, chunk);
    len_ += chunk;
    p += chunk;
    n -= chunk;
  }
}

// n must not exceed cap_, which the constructor keeps at kMaxNumber or more.
void OutStream::make_room(size_t n) {
  if (eager_) write_tie();
  if (cap_ - len_ < n) flush();
}

}  // namespace ptsim
