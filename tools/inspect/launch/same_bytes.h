// Whether two open files hold the same bytes: libc only, shared by the
// launcher (a run's request file kept) and the runner (the same, without
// the sandbox; a copy of the reference in a candidate's directory).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace ptsim::inspect::launch {

// True when the regular file at fd (read from its start) holds exactly
// the bytes of the file at ref.
inline bool same_bytes(int fd, int ref) {
  struct stat a, b;
  if (::fstat(fd, &a) != 0 || ::fstat(ref, &b) != 0 || !S_ISREG(a.st_mode) ||
      a.st_size != b.st_size) {
    return false;
  }
  char x[1 << 15], y[1 << 15];
  for (off_t off = 0; off < b.st_size;) {
    const ssize_t n = ::pread(ref, y, sizeof y, off);
    if (n <= 0) return false;
    ssize_t got = 0;
    while (got < n) {
      const ssize_t m = ::pread(fd, x + got, static_cast<size_t>(n - got), off + got);
      if (m <= 0) return false;
      got += m;
    }
    if (std::memcmp(x, y, static_cast<size_t>(n)) != 0) return false;
    off += n;
  }
  return true;
}

// The same for the file at path, which must be a regular file and not a
// symbolic link; opening it never blocks (a FIFO put in its place).
inline bool same_bytes_at(const char* path, int ref) {
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  const bool same = same_bytes(fd, ref);
  ::close(fd);
  return same;
}

}  // namespace ptsim::inspect::launch
