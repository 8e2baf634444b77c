// The candidate as it will be run: found as execvp would find it, checked
// to be a program this machine's kernel can start, made absolute.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "base/escape.h"
#include "base/inspect.h"
#include "run/run_options.h"

namespace ptsim::inspect {

namespace {

// The path execvp would run: name itself when it holds a slash, otherwise
// the first executable file of that name in a directory of PATH (none: an
// empty path).
std::string find_on_path(const std::string& name) {
  if (name.find('/') != std::string::npos || name.empty()) return name;
  const char* path = std::getenv("PATH");
  const std::string_view dirs = path != nullptr ? path : kDefaultPath;
  size_t start = 0;
  for (;;) {
    const size_t colon = dirs.find(':', start);
    const std::string_view dir = dirs.substr(start, colon == std::string_view::npos
                                                        ? std::string_view::npos
                                                        : colon - start);
    std::string full(dir.empty() ? std::string_view(".") : dir);
    full += '/';
    full += name;
    struct stat st;
    if (::stat(full.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::access(full.c_str(), X_OK) == 0) {
      return full;
    }
    if (colon == std::string_view::npos) return std::string();
    start = colon + 1;
  }
}

// Whether the file starts as something this machine's kernel runs: a
// script's #! line, or an ELF executable of this machine's kind.
bool runnable_format(const std::string& path) {
  unsigned char head[20] = {};
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return true;  // unreadable: the kernel's own refusal tells
  const ssize_t n = ::read(fd, head, sizeof head);
  ::close(fd);
  if (n >= 2 && head[0] == '#' && head[1] == '!') return true;
  if (n < 20 || std::memcmp(head, "\x7f" "ELF", 4) != 0) return false;
  const unsigned lo = head[18], hi = head[19];
  const unsigned machine = head[5] == 1 ? lo | (hi << 8) : (lo << 8) | hi;
#if defined(__x86_64__)
  return machine == 62;   // EM_X86_64
#elif defined(__aarch64__)
  return machine == 183;  // EM_AARCH64
#else
  (void)machine;
  return true;
#endif
}

}  // namespace

std::string resolve_candidate(const char* sub, const std::string& candidate) {
  const std::string path = find_on_path(candidate);
  if (path.empty()) {
    error(std::string(sub) + ": the candidate is not found on PATH: " + escaped(candidate));
    return "";
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    file_error((std::string(sub) + ": cannot run the candidate").c_str(), path, errno);
    return "";
  }
  if (!S_ISREG(st.st_mode)) {
    error(std::string(sub) + ": the candidate is not a regular file: " + escaped(path));
    return "";
  }
  if (::access(path.c_str(), X_OK) != 0) {
    error(std::string(sub) + ": the candidate is not executable: " + escaped(path));
    return "";
  }
  // What the kernel cannot start fails every file alike: refused now.
  if (!runnable_format(path)) {
    error(std::string(sub) + ": the candidate is neither a program for this machine nor a " +
          "script that starts with #!: " + escaped(path));
    return "";
  }
  // It runs in a directory of its own: a relative path is made absolute.
  if (path[0] == '/') return path;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd) == nullptr) {
    file_error((std::string(sub) + ": cannot run the candidate").c_str(), path, errno);
    return "";
  }
  return std::string(cwd) + "/" + path;
}

}  // namespace ptsim::inspect
