// ptsim_floor: the design floor.  Makes a recorded sequence of read and
// write calls, and nothing else: the least a program that reads the request
// file and writes ptsim's outputs, flushed where ptsim flushes them, must do.
//
//   ptsim_floor CALLS REQUESTS RESULT
//
// CALLS is a list of calls in order, one a line, as bench/run.py records
// them from a traced run of ptsim:
//   r N   read N bytes of REQUESTS (the call may return fewer, at the end)
//   o N   write N bytes to standard output (the trace)
//   e N   write N bytes to standard error (the diagnostics)
//   s N   write N bytes to RESULT
// The request file and the result file are opened as ptsim opens them (the
// result file created, not truncated, then emptied).  The bytes written
// come from buffers filled once at the start, one per output, each as large
// as that output's largest write: their pages are touched as a program's
// own output buffers are.  The list is read and parsed before the request
// file is opened.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

struct Call {
  char kind;  // r, o, e or s
  size_t size;
};

[[noreturn]] void fail(const char* what, const char* path) {
  std::fprintf(stderr, "ptsim_floor: %s %s: %s\n", what, path, std::strerror(errno));
  std::exit(2);
}

// Read whole and parsed by hand: a list holds tens of thousands of calls,
// and scanf would take milliseconds over them.
std::vector<Call> read_calls(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail("cannot open", path);
  std::vector<char> text;
  for (;;) {
    const size_t at = text.size();
    text.resize(at + (1 << 16));
    const ssize_t n = ::read(fd, text.data() + at, 1 << 16);
    if (n < 0 && errno == EINTR) {
      text.resize(at);
      continue;
    }
    if (n < 0) fail("cannot read", path);
    text.resize(at + static_cast<size_t>(n));
    if (n == 0) break;
  }
  ::close(fd);
  text.push_back('\0');
  std::vector<Call> calls;
  const char* p = text.data();
  for (;;) {
    while (*p == ' ' || *p == '\n') ++p;
    if (*p == '\0') break;
    const char kind = *p++;
    char* end = nullptr;
    const unsigned long long size = std::strtoull(p, &end, 10);
    if (std::strchr("roes", kind) == nullptr || end == p) {
      errno = EINVAL;
      fail("bad call in", path);
    }
    calls.push_back(Call{kind, static_cast<size_t>(size)});
    p = end;
  }
  return calls;
}

void write_all(int fd, const char* p, size_t n, const char* what) {
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) fail("cannot write", what);
    p += w;
    n -= static_cast<size_t>(w);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "Usage: %s CALLS REQUESTS RESULT\n", argv[0]);
    return 2;
  }
  const std::vector<Call> calls = read_calls(argv[1]);
  size_t most[4] = {};  // largest call of each kind, in the order of "roes"
  for (const Call& c : calls) {
    size_t& m = most[std::strchr("roes", c.kind) - "roes"];
    if (c.size > m) m = c.size;
  }
  std::vector<char> buffers[4];
  for (int k = 0; k < 4; ++k) buffers[k].assign(most[k] + 1, k == 0 ? '\0' : 'x');

  const int req = ::open(argv[2], O_RDONLY | O_CLOEXEC);
  if (req < 0) fail("cannot open", argv[2]);
  const int res = ::open(argv[3], O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (res < 0 || ::ftruncate(res, 0) != 0) fail("cannot create", argv[3]);

  for (const Call& c : calls) {
    switch (c.kind) {
      case 'r':
        while (::read(req, buffers[0].data(), c.size) < 0) {
          if (errno != EINTR) fail("cannot read", argv[2]);
        }
        break;
      case 'o': write_all(1, buffers[1].data(), c.size, "standard output"); break;
      case 'e': write_all(2, buffers[2].data(), c.size, "standard error"); break;
      case 's': write_all(res, buffers[3].data(), c.size, argv[3]); break;
    }
  }
  ::close(res);
  ::close(req);
  return 0;
}
