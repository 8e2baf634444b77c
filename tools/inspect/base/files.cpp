// The files and directories that compare --keep and hunt leave behind, and
// the removal of the runner's work space.
#include "base/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/escape.h"
#include "base/inspect.h"
#include "launch/empty_dir.h"

namespace ptsim::inspect {

bool temp_base_from_env() {
  const char* tmp = std::getenv("TMPDIR");
  return tmp != nullptr && *tmp != '\0';
}

std::string temp_base() { return temp_base_from_env() ? std::getenv("TMPDIR") : "/tmp"; }

void remove_tree(const std::string& path) {
  // unlink removes a file or a symbolic link itself, never the link's target. It fails on a
  // directory, which then goes through the steps below: made accessible to its owner, emptied
  // through a descriptor, and removed once empty. Failures are not reported.
  if (path.empty() || ::unlink(path.c_str()) == 0) return;
  ::chmod(path.c_str(), 0700);
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) launch::empty_dir(fd);
  ::rmdir(path.c_str());
}

bool ensure_directory(const std::string& path, const std::string& what) {
  struct stat st;
  // stat follows symbolic links, so a link to a directory is accepted as the directory.
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    file_error(what.c_str(), path, ENOTDIR);
    return false;
  }
  // Makes the last component only: for a/b with no a, mkdir fails with ENOENT and that is
  // reported. The umask narrows the mode.
  if (::mkdir(path.c_str(), 0777) != 0) {
    file_error((what + ": cannot create directory").c_str(), path, errno);
    return false;
  }
  return true;
}

bool write_new(int dir, const std::string& shown, const std::string& name, int src,
               std::string_view content, const char* what) {
  // With O_CREAT, O_EXCL fails with EEXIST on any existing name, a dangling symbolic link
  // included, so nothing already in dir is opened or truncated.
  const int out =
      ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) {
    file_error((std::string(what) + ": cannot create").c_str(), shown + "/" + name, errno);
    return false;
  }
  bool ok = true;
  // A negative src selects content; otherwise content is ignored and src is copied from its
  // current offset.
  if (src < 0) {
    ok = write_all(out, content);
  } else {
    char buf[1 << 16];
    for (;;) {
      const ssize_t r = ::read(src, buf, sizeof buf);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      if (!write_all(out, std::string_view(buf, static_cast<size_t>(r)))) {
        ok = false;
        break;
      }
    }
  }
  // close can be the first call to report a failed write, so its result counts too.
  if (::close(out) != 0) ok = false;
  if (!ok) file_error((std::string(what) + ": cannot write").c_str(), shown + "/" + name, errno);
  return ok;
}

bool install_directory(const std::string& fresh, const std::string& dir, bool ok,
                       const char* what) {
  const std::string w(what);
  struct stat st;
  // lstat looks at the name itself: a symbolic link at dir, even one to a directory, is refused
  // below rather than replaced.
  const bool earlier = ::lstat(dir.c_str(), &st) == 0;
  if (ok && earlier && !S_ISDIR(st.st_mode)) {
    error(w + ": not replacing what is not a directory: " + escaped(dir));
    ok = false;
  }
  // A plain rename cannot replace a directory that has entries, hence the exchange. After it, dir
  // names the new tree and fresh the earlier one, with no moment at which dir is missing.
  if (ok && earlier) {
    // The earlier directory swapped out in one step, then removed.
    if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) != 0) {
      file_error((w + ": cannot replace").c_str(), dir, errno);
      ok = false;
    }
  } else if (ok && ::rename(fresh.c_str(), dir.c_str()) != 0) {
    file_error((w + ": cannot create directory").c_str(), dir, errno);
    ok = false;
  }
  // Runs on each path. After a plain rename fresh names nothing, and the call has nothing to
  // remove.
  remove_tree(fresh);  // the earlier directory, or what failed
  return ok;
}

}  // namespace ptsim::inspect
