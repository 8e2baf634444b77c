// The sandbox of a candidate's run: which parts of the file system it
// shows and how, the reference masked, and bwrap's command line.
#include "run/sandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <set>

#include "base/files.h"
#include "launch/same_bytes.h"

namespace ptsim::inspect {

namespace {

// The directory part of a path ("/" for a file at the root).
std::string dir_of(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// path with every link and dot resolved; "" when it does not exist.
std::string real_path(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// a is b or lies below it.
bool within(const std::string& a, const std::string& b) {
  if (b == "/") return true;
  return a == b || (a.size() > b.size() && a.compare(0, b.size(), b) == 0 && a[b.size()] == '/');
}

// The absolute directories of PATH, as given.
std::vector<std::string> path_dirs() {
  std::vector<std::string> out;
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr && *path != '\0' ? path : kDefaultPath;
  size_t start = 0;
  for (;;) {
    const size_t colon = dirs.find(':', start);
    const std::string dir = dirs.substr(start, colon == std::string::npos ? colon : colon - start);
    if (!dir.empty() && dir[0] == '/') out.push_back(dir);
    if (colon == std::string::npos) return out;
    start = colon + 1;
  }
}

bool is_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether user nobody may pass through the directory (search permission).
bool nobody_may_enter(const struct stat& st) {
  if (st.st_uid == kSandboxUid) return (st.st_mode & S_IXUSR) != 0;
  if (st.st_gid == kSandboxGid) return (st.st_mode & S_IXGRP) != 0;
  return (st.st_mode & S_IXOTH) != 0;
}

// The first directory on the way to path (path itself included) that user
// nobody cannot enter; "" when there is none.
std::string first_closed(const std::string& path) {
  std::string at;
  size_t i = 0;
  while (i < path.size()) {
    const size_t next = path.find('/', i + 1);
    at = path.substr(0, next);
    struct stat st;
    if (::stat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && !nobody_may_enter(st)) return at;
    if (next == std::string::npos) break;
    i = next;
  }
  return "";
}

// The child of dir on the way to path (dir/x for dir/x/y/z).
std::string child_towards(const std::string& dir, const std::string& path) {
  const size_t from = dir == "/" ? 1 : dir.size() + 1;
  const size_t slash = path.find('/', from);
  return slash == std::string::npos ? path : path.substr(0, slash);
}

// The same bytes in both files (a: a regular file, not a link).
bool same_file_bytes(const std::string& a, const std::string& b) {
  const int fb = ::open(b.c_str(), O_RDONLY | O_CLOEXEC);
  if (fb < 0) return false;
  const bool same = launch::same_bytes_at(a.c_str(), fb);
  ::close(fb);
  return same;
}

// The first regular file under dir (to a few levels and a few thousand
// files) with the bytes of one of the references; "" when there is none.
std::string find_copy(const std::string& dir, const std::vector<std::string>& refs, int depth,
                      int& budget) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return "";
  std::vector<std::string> subdirs;
  std::string found;
  while (const dirent* e = ::readdir(d)) {
    if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
    if (--budget < 0) break;
    const std::string p = dir + "/" + e->d_name;
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      subdirs.push_back(p);
    } else if (S_ISREG(st.st_mode)) {
      for (const std::string& r : refs) {
        struct stat rs;
        if (::stat(r.c_str(), &rs) == 0 && rs.st_size == st.st_size && same_file_bytes(p, r)) {
          found = p;
          break;
        }
      }
      if (!found.empty()) break;
    }
  }
  ::closedir(d);
  if (found.empty() && depth > 0) {
    for (const std::string& s : subdirs) {
      found = find_copy(s, refs, depth - 1, budget);
      if (!found.empty()) break;
    }
  }
  return found;
}

// The builder of the file system's mounts, in bwrap's order: the root
// read-only, the private places, the closed directories emptied, what is
// needed bound into them, then the masks.
class Layout {
 public:
  explicit Layout(bool as_nobody) : as_nobody_(as_nobody) {}

  // Makes a directory needed inside the sandbox reachable there as it is
  // outside.  whole: the directory itself (the candidate's); otherwise (a
  // directory of PATH) the child of a closed directory that holds it, such
  // as an interpreter's install root in a closed home.
  void need_dir(const std::string& dir, bool whole) {
    const std::string hidden = hidden_root(dir);
    if (hidden.empty()) return;
    const bool private_dir = hidden == "/tmp" || hidden == "/run";
    const std::string what = whole || private_dir ? dir : child_towards(hidden, dir);
    struct stat st;
    if (as_nobody_ && ::stat(what.c_str(), &st) == 0 && !nobody_may_enter(st)) {
      // A directory nobody cannot enter: its entries, in one that it can.
      if (what != hidden) closed_.insert(what);
      list_into(what);
      return;
    }
    bind(what);
  }

  // Masks a file of the reference wherever the sandbox shows it.
  void mask(const std::string& file) {
    if (visible(file)) masks_.insert(file);
  }

  // The mounts outside /tmp (in_tmp false), or those inside it, which come
  // after the private /tmp itself.
  std::vector<std::string> args(const std::string& launcher, bool in_tmp) const {
    std::vector<std::string> a;
    if (!in_tmp) {
      a = {"--ro-bind", "/", "/", "--dev", "/dev", "--proc", "/proc", "--perms", "0755",
           "--tmpfs", "/run", "--ro-bind", launcher, kSandboxLauncher, "--remount-ro", "/run"};
      for (const std::string& c : closed_) {
        if (!within(c, "/tmp")) a.insert(a.end(), {"--perms", "0755", "--tmpfs", c});
      }
    }
    const auto mine = [in_tmp](const std::string& p) { return within(p, "/tmp") == in_tmp; };
    // The way to a bound directory is made open to all, whatever the
    // modes outside.
    std::set<std::string> made;
    for (const std::string& b : binds_) {
      const std::string root = hidden_root(b);
      for (std::string d = dir_of(b); d.size() > root.size() && within(d, root); d = dir_of(d)) {
        made.insert(d);
      }
    }
    for (const std::string& c : closed_) {
      if (within(c, "/tmp")) made.insert(c);
    }
    for (const std::string& d : made) {
      if (mine(d)) a.insert(a.end(), {"--perms", "0755", "--dir", d});
    }
    for (const std::string& b : binds_) {
      if (mine(b)) a.insert(a.end(), {"--ro-bind", b, b});
    }
    for (const std::string& m : masks_) {
      if (mine(m)) a.insert(a.end(), {"--ro-bind", "/dev/null", m});
    }
    return a;
  }

 private:
  // The directory whose content the sandbox replaces, on the way to path:
  // /tmp, /run, or (as nobody) the first directory nobody cannot enter;
  // "" when path is reachable as it is.
  std::string hidden_root(const std::string& path) const {
    for (const char* p : {"/tmp", "/run"}) {
      if (within(path, p)) return p;
    }
    for (const std::string& c : closed_) {
      if (within(path, c) && !within(c, "/tmp")) return c;
    }
    if (!as_nobody_) return "";
    const std::string c = first_closed(path);
    if (c.empty()) return "";
    // path itself is closed: need_dir replaces it, in the directory above.
    if (c == path) return dir_of(c);
    closed_.insert(c);  // replaced from now on
    return c;
  }

  bool visible(const std::string& file) const {
    for (const std::string& b : binds_) {
      if (within(file, b)) return true;
    }
    for (const char* p : {"/tmp", "/run"}) {
      if (within(file, p)) return false;
    }
    for (const std::string& c : closed_) {
      if (within(file, c)) return false;
    }
    return true;
  }

  // Binds each entry of a directory, which is made anew open to all.
  void list_into(const std::string& dir) {
    if (DIR* d = ::opendir(dir.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
          bind(dir + "/" + e->d_name);
        }
      }
      ::closedir(d);
    }
  }

  void bind(const std::string& what) {
    for (const std::string& b : binds_) {
      if (within(what, b)) return;
    }
    binds_.erase(std::remove_if(binds_.begin(), binds_.end(),
                                [&](const std::string& b) { return within(b, what); }),
                 binds_.end());
    binds_.push_back(what);
  }

  bool as_nobody_;
  mutable std::set<std::string> closed_;
  std::vector<std::string> binds_;
  std::set<std::string> masks_;
};

}  // namespace

std::string find_bwrap() {
  for (const std::string& dir : path_dirs()) {
    const std::string full = dir + "/bwrap";
    if (is_file(full) && ::access(full.c_str(), X_OK) == 0) return full;
  }
  return "";
}

std::string find_launcher() {
  const std::string self = real_path("/proc/self/exe");
  if (self.empty()) return "";
  const std::string launcher = dir_of(self) + "/ptsim-inspect-launch";
  return is_file(launcher) && ::access(launcher.c_str(), X_OK) == 0 ? launcher : "";
}

bool plan_sandbox(const std::string& exec_path, SandboxPlan& plan, std::string& why) {
  plan.as_nobody = ::geteuid() == 0;
  plan.launcher = find_launcher();
  if (plan.launcher.empty()) {
    why = "its launcher (ptsim-inspect-launch) is not installed beside ptsim-inspect";
    return false;
  }
  // The reference: this program, a ptsim beside it (or beside its
  // directory, as in a build tree), and whatever PATH names ptsim.
  const std::string self = real_path("/proc/self/exe");
  std::vector<std::string> refs = {self};
  for (const std::string& p : {dir_of(self) + "/ptsim", dir_of(dir_of(self)) + "/ptsim"}) {
    if (is_file(p)) refs.push_back(real_path(p));
  }
  for (const std::string& dir : path_dirs()) {
    for (const char* name : {"ptsim", "ptsim-inspect"}) {
      const std::string p = dir + "/" + name;
      if (is_file(p)) refs.push_back(real_path(p));
    }
  }
  std::sort(refs.begin(), refs.end());
  refs.erase(std::unique(refs.begin(), refs.end()), refs.end());
  plan.references = refs;

  const std::string dir = real_path(dir_of(exec_path));
  int budget = 4096;
  plan.reference_copy = dir.empty() ? "" : find_copy(dir, refs, 3, budget);

  Layout layout(plan.as_nobody);
  if (!dir.empty()) layout.need_dir(dir, true);
  // A candidate that is a link: where it leads, too.
  const std::string target_dir = dir_of(real_path(exec_path));
  if (target_dir != "." && target_dir != dir) layout.need_dir(target_dir, true);
  for (const std::string& p : path_dirs()) {
    const std::string real = real_path(p);
    struct stat st;
    if (!real.empty() && ::stat(real.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
      layout.need_dir(real, false);
    }
  }
  for (const std::string& r : refs) layout.mask(r);
  // Its names on PATH too, where they are links to it.
  for (const std::string& dir_on_path : path_dirs()) {
    for (const char* name : {"ptsim", "ptsim-inspect"}) {
      const std::string p = dir_on_path + "/" + name;
      const std::string real = real_path(dir_on_path);
      if (is_file(p) && !real.empty()) layout.mask(real + "/" + name);
    }
  }
  plan.mounts = layout.args(plan.launcher, false);
  plan.mounts_in_tmp = layout.args(plan.launcher, true);
  return true;
}

std::vector<std::string> launcher_args(const std::string& launcher, const char* mode, uid_t uid,
                                       const Limits& limits, uint64_t fsize, bool sandboxed,
                                       const std::string& exec_path) {
  char timeout[32];
  std::snprintf(timeout, sizeof timeout, "%.17g", limits.timeout);
  return {launcher,
          mode,
          std::to_string(uid),
          std::to_string(sandboxed ? limits.max_procs : 0),
          std::to_string(limits.memory_mib),
          timeout,
          std::to_string(fsize),
          sandboxed ? "1" : "0",
          exec_path};
}

std::vector<std::string> sandbox_argv(const std::string& bwrap, const SandboxPlan& plan,
                                      const Limits& limits, uint64_t fsize, int request_fd,
                                      const std::string& exec_path,
                                      const std::vector<std::string>& argv, bool probe,
                                      bool serve, const std::string& workdir) {
  const char* path = std::getenv("PATH");
  const char* lang = std::getenv("LANG");
  // /tmp holds the run directory: its bytes and the rest of /tmp's within
  // --disk, with room for a result as long as ptsim's outputs allow.
  const uint64_t disk = (limits.disk_mib << 20) + fsize;
  const uint64_t shm = limits.memory_mib != 0 ? limits.memory_mib << 20 : disk;
  std::vector<std::string> a = {bwrap};
  a.insert(a.end(), plan.mounts.begin(), plan.mounts.end());
  a.insert(a.end(), {"--perms", "1777", "--size", std::to_string(shm), "--tmpfs", "/dev/shm",
                     "--remount-ro", "/dev",
                     "--perms", "1777", "--size", std::to_string(disk), "--tmpfs", "/tmp",
                     "--perms", "0777", "--dir", kSandboxRunDir});
  a.insert(a.end(), plan.mounts_in_tmp.begin(), plan.mounts_in_tmp.end());
  if (!workdir.empty()) {
    std::vector<std::string> way;  // the directories on the way, outermost first
    for (std::string d = dir_of(workdir); within(d, "/tmp") && d != "/tmp"; d = dir_of(d)) {
      way.insert(way.begin(), d);
    }
    for (const std::string& d : way) a.insert(a.end(), {"--perms", "0755", "--dir", d});
    a.insert(a.end(), {"--bind", workdir, workdir});
  }
  const std::string home = workdir.empty() ? std::string(kSandboxRunDir) : workdir;
  if (request_fd >= 0) {
    a.insert(a.end(), {"--perms", "0444", "--ro-bind-data", std::to_string(request_fd),
                       std::string(kSandboxRunDir) + "/requests"});
  }
  a.insert(a.end(), {"--chdir", home, "--unshare-pid", "--unshare-net",
                     "--unshare-ipc", "--unshare-uts", "--unshare-cgroup-try",
                     "--die-with-parent", "--new-session", "--clearenv",
                     "--setenv", "PATH", path != nullptr ? path : kDefaultPath,
                     "--setenv", "HOME", home,
                     "--setenv", "LANG", lang != nullptr ? lang : "C"});
  if (plan.as_nobody) {
    // In a user namespace of ptsim-inspect's making (root and nobody
    // mapped): the launcher may become nobody, end the run's processes and
    // clear away whatever they left (files they closed to others, IPC
    // objects); the candidate has none of these, as nobody.
    a.insert(a.end(), {"--cap-add", "CAP_SETUID", "--cap-add", "CAP_SETGID", "--cap-add",
                       "CAP_KILL", "--cap-add", "CAP_IPC_OWNER", "--cap-add", "CAP_DAC_OVERRIDE",
                       "--cap-add", "CAP_FOWNER"});
  } else {
    a.insert(a.end(), {"--unshare-user", "--disable-userns"});
  }
  a.push_back("--");
  const std::vector<std::string> l =
      launcher_args(kSandboxLauncher, probe ? "probe" : serve ? "serve" : "run",
                    plan.as_nobody ? kSandboxUid : 0, limits, fsize, true, exec_path);
  a.insert(a.end(), l.begin(), l.end());
  a.insert(a.end(), argv.begin(), argv.end());
  return a;
}

}  // namespace ptsim::inspect
