// The unnamed files of a run: ptsim's outputs and the private copies of
// request files, made unchangeable once written, and read back from their
// start.
#include "run/fds.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/inspect.h"
#include "run/runner.h"

namespace ptsim::inspect {

// Copies all of from (read from its start) to to; false with errno set.
bool copy_from_start(int from, int to) {
  char buf[1 << 16];
  uint64_t off = 0;
  for (;;) {
    const ssize_t n = ::pread(from, buf, sizeof buf, static_cast<off_t>(off));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    if (!write_all(to, std::string_view(buf, static_cast<size_t>(n)))) return false;
    off += static_cast<uint64_t>(n);
  }
  return true;
}

uint64_t file_size(int fd) {
  struct stat st;
  return fd >= 0 && ::fstat(fd, &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

// Makes an unnamed file unchangeable through any descriptor.
bool seal(int fd) {
  return ::fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0;
}

void Fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

std::string fd_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

Fd unnamed_file(const char* name) {
  return Fd(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
}

Fd private_copy(int fd) {
  Fd copy = unnamed_file("request");
  if (!copy) return copy;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Fd();
    if (n == 0) break;
    if (!write_all(copy.get(), std::string_view(buf, static_cast<size_t>(n)))) return Fd();
  }
  if (!seal(copy.get())) return Fd();
  return copy;
}

Fd private_copy(std::string_view content) {
  Fd copy = unnamed_file("request");
  if (!copy || !write_all(copy.get(), content) || !seal(copy.get())) return Fd();
  return copy;
}

}  // namespace ptsim::inspect
