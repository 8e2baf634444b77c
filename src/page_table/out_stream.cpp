#include "out_stream.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace ptsim {

OutStream::OutStream(int fd) : fd_(fd), buf_(new char[kBufSize]) {}

OutStream::~OutStream() {
  flush();
  delete[] buf_;
}

void OutStream::set_fd(int fd) {
  flush();
  fd_ = fd;
}

bool OutStream::flush() {
  if (len_ == 0) return !failed();
  if (fd_ == kDiscard) {
    len_ = 0;
    return true;
  }
  if (fd_ < 0) {
    mem_.append(buf_, len_);
    len_ = 0;
    return true;
  }
  const char* p = buf_;
  size_t left = len_;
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
  return !failed();
}

std::string OutStream::take() {
  flush();
  std::string out;
  out.swap(mem_);
  return out;
}

void OutStream::append(const char* p, size_t n) {
  if (unbuffered_ && tie_ != nullptr) tie_->flush();
  while (n > 0) {
    if (len_ == kBufSize) flush();
    size_t chunk = kBufSize - len_ < n ? kBufSize - len_ : n;
    std::memcpy(buf_ + len_, p, chunk);
    len_ += chunk;
    p += chunk;
    n -= chunk;
  }
}

void OutStream::after_insert() {
  if (unbuffered_) flush();
}

OutStream& OutStream::operator<<(Manip m) {
  switch (m) {
    case Manip::hex:
      hex_ = true;
      return *this;
    case Manip::dec:
      hex_ = false;
      return *this;
    case Manip::lf:
      append("\n", 1);
      break;
    case Manip::endl:
      append("\n", 1);
      flush();
      return *this;
  }
  after_insert();
  return *this;
}

OutStream& OutStream::operator<<(std::string_view s) {
  append(s.data(), s.size());
  after_insert();
  return *this;
}

OutStream& OutStream::operator<<(char c) {
  append(&c, 1);
  after_insert();
  return *this;
}

OutStream& OutStream::operator<<(uint64_t v) {
  char tmp[24];
  char* p = tmp;
  if (hex_ && show_base_ && v != 0) {
    *p++ = '0';
    *p++ = 'x';
  }
  p = std::to_chars(p, tmp + sizeof tmp, v, hex_ ? 16 : 10).ptr;
  append(tmp, static_cast<size_t>(p - tmp));
  after_insert();
  return *this;
}

OutStream& OutStream::operator<<(int32_t v) {
  if (hex_) return *this << static_cast<uint64_t>(static_cast<uint32_t>(v));
  char tmp[16];
  char* p = std::to_chars(tmp, tmp + sizeof tmp, v).ptr;
  append(tmp, static_cast<size_t>(p - tmp));
  after_insert();
  return *this;
}

OutStream& OutStream::operator<<(HexText t) {
  char tmp[24] = {'0', 'x'};
  char* p = std::to_chars(tmp + 2, tmp + sizeof tmp, t.v, 16).ptr;
  append(tmp, static_cast<size_t>(p - tmp));
  after_insert();
  return *this;
}

OutStream& OutStream::operator<<(DecText t) {
  char tmp[24];
  char* p = std::to_chars(tmp, tmp + sizeof tmp, t.v).ptr;
  append(tmp, static_cast<size_t>(p - tmp));
  after_insert();
  return *this;
}

}  // namespace ptsim
