// Emptying a directory a candidate filled, whatever it built there: libc
// only, shared by the launcher and the runner.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <utility>

namespace ptsim::inspect::launch {

// Removes everything in the directory open at fd (and closes fd), going
// down one level at a time with one descriptor, so that no depth of
// nesting exhausts them.  A directory the candidate made unreadable is
// opened up first; symbolic links are removed, never followed; other file
// systems mounted inside (what the sandbox binds) are left alone, and a
// directory already gone through is not entered again.  Called when no
// process of the run is left, so nothing moves the tree meanwhile.
inline void empty_dir(int fd) {
  struct stat top;
  if (::fstat(fd, &top) != 0) {
    ::close(fd);
    return;
  }
  std::set<std::pair<dev_t, ino_t>> visited;
  int depth = 0;
  for (;;) {
    bool went_down = false;
    if (DIR* d = ::fdopendir(::dup(fd))) {
      ::rewinddir(d);
      while (const dirent* e = ::readdir(d)) {
        const char* name = e->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
        if (::unlinkat(fd, name, 0) == 0) continue;
        if (::unlinkat(fd, name, AT_REMOVEDIR) == 0 || (errno != ENOTEMPTY && errno != EEXIST &&
                                                        errno != EACCES && errno != EPERM)) {
          continue;
        }
        struct stat st;
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_dev != top.st_dev || !visited.insert({st.st_dev, st.st_ino}).second) {
          continue;
        }
        int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub < 0 && errno == EACCES) {
          ::fchmodat(fd, name, 0700, 0);
          sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (sub < 0) continue;
        // Its entries can be removed only when it is writable.
        struct stat mode;
        if (::fstat(sub, &mode) == 0 && (mode.st_mode & S_IWUSR) == 0) ::fchmod(sub, 0700);
        ::close(fd);
        fd = sub;
        ++depth;
        went_down = true;
        break;
      }
      ::closedir(d);
    }
    if (went_down) continue;
    if (depth == 0) break;
    // This level is done: up again, where it is removed on the next pass.
    const int up = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (up < 0) break;
    ::close(fd);
    fd = up;
    --depth;
  }
  ::close(fd);
}

}  // namespace ptsim::inspect::launch
