// hunt's groups on disk: each group's folder (its file, reduced file,
// report, the candidate's kept outputs and the page), written whole in
// place of an earlier one, and read back by a later hunt.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <spawn.h>

#include "base/files.h"
#include "base/inspect.h"
#include "base/json.h"
#include "base/signals.h"
#include "base/subcommand.h"
#include "compare/keep.h"
#include "cover/cover_detect.h"
#include "driver/driver.h"
#include "driver/line_reader.h"
#include "gen/gen.h"
#include "hunt/hunt.h"
#include "hunt/hunt_signature.h"
#include "hunt/reduce.h"
#include "judge/judge.h"
#include "replay/entries.h"
#include "run/run_options.h"
#include "run/runner.h"

namespace ptsim::inspect {

namespace {

// A piece of a signature fit for a file name.
std::string slug(const std::string& s) {
  std::string out;
  for (const char c : s) {
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_';
    if (keep) {
      out += c;
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
    if (out.size() >= 48) break;
  }
  while (!out.empty() && out.back() == '-') out.pop_back();
  return out.empty() ? std::string("group") : out;
}

// A file's whole content; false when it cannot be read.
bool read_file_at(int dir, const char* name, std::string& out) {
  const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = read_all(fd, out);
  ::close(fd);
  return ok;
}

// Runs this program's html subcommand in a group's directory dir: the page
// of its reduced.req with the candidate's outputs kept in kept/, and the
// entries of kEntriesFile when with_entries, into page.html.  False when it
// could not be written.
bool write_page(const std::string& dir, bool with_entries) {
  std::vector<std::string> args = {"html", "--candidate", "kept", "--output", "page.html"};
  if (with_entries) args.insert(args.end(), {"--entries", kEntriesFile});
  args.push_back("reduced.req");
  return run_this_program(dir, args, -1, nullptr);
}

// The trigger's entries as html's --entries reads them, "LINE PID LEVEL
// INDEX RAW" a line: the candidate's value after the trigger line.  An entry
// whose upper bits the probes did not read is left out: its value is known
// only in its flag byte.
std::string entries_file(const Trigger& t) {
  std::string out;
  for (const EntryDifference& e : t.entries) {
    if (!e.upper_known) continue;
    out += std::to_string(t.line_no) + " " + std::to_string(e.pid) + " " +
           std::to_string(e.level) + " " + std::to_string(e.index) + " " + hex_of(e.candidate) +
           "\n";
  }
  return out;
}

// Makes the page at path open at the request of line `line` when its
// address names none: the page's own script opens at the line its address
// names (#line=N), so a first script sets that address before it runs.
bool open_page_at(const std::string& path, uint64_t line) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  std::string page;
  const bool ok = read_all(fd, page);
  ::close(fd);
  const size_t head = page.find("<head>\n");
  if (!ok || head == std::string::npos) return false;
  const std::string script =
      "<script>if (!location.hash) history.replaceState(null, \"\", \"#line=" +
      std::to_string(line) + "\");</script>\n";
  page.insert(head + 7, script);
  const int out = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (out < 0) return false;
  const bool written = write_all(out, page);
  return ::close(out) == 0 && written;
}

}  // namespace

bool run_this_program(const std::string& dir, const std::vector<std::string>& args, int input,
                      std::string* out, size_t max_bytes) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = '\0';
  std::vector<std::string> all = {self};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  int pipe_fds[2] = {-1, -1};
  if (out != nullptr && ::pipe2(pipe_fds, O_CLOEXEC) != 0) return false;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  if (input >= 0) {
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (out != nullptr) {
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (out != nullptr) {
    ::close(pipe_fds[1]);
    // All of it is read, so that the child never blocks on a full pipe;
    // only the first max_bytes are kept.
    char buf[1 << 14];
    for (;;) {
      const ssize_t got = err == 0 ? ::read(pipe_fds[0], buf, sizeof buf) : 0;
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      const size_t room = out->size() < max_bytes ? max_bytes - out->size() : 0;
      out->append(buf, std::min(room, static_cast<size_t>(got)));
    }
    ::close(pipe_fds[0]);
  }
  if (err != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool Hunt::check_dir() {
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    file_error("hunt: --dir", dir, ENOTDIR);
    return false;
  }
  if (::mkdir(dir.c_str(), 0777) != 0) {
    file_error("hunt: cannot create directory", dir, errno);
    return false;
  }
  return true;
}

std::string Hunt::group_file(const Group& g) const {
  static const char* const kStates[] = {"fails", "fails", "fixed"};
  std::string s = "signature: " + g.signature + "\n";
  s += "key: " + g.key + "\n";
  for (const auto& [sig, n] : g.absorbed) s += "absorbed: " + std::to_string(n) + " " + sig + "\n";
  if (g.trigger) {
    s += "trigger line: " + std::to_string(g.trigger->line_no) + "\n";
    s += "trigger: " + g.trigger->text + "\n";
  }
  s += "refined: " + g.refined + "\n";
  s += "profile: " + g.profile + "\n";
  s += "seed: " + std::to_string(g.seed) + "\n";
  s += "lines: " + std::to_string(g.lines) + "\n";
  s += "reduced: " + (g.reduced_note.empty() ? std::string("complete") : g.reduced_note) + "\n";
  s += "reduced lines: " + std::to_string(request_count(g.reduced)) + "\n";
  s += "files: " + std::to_string(g.files) + "\n";
  s += std::string("state: ") + kStates[g.state] + "\n";
  return s;
}

size_t Hunt::request_count(const std::vector<std::string>& lines) {
  size_t n = 0;
  for (const std::string& l : lines) {
    if (!is_skipped_line(l)) ++n;
  }
  return n;
}

bool Hunt::save(Group& g) {
  if (g.dir.empty()) g.dir = std::to_string(g.number) + "-" + slug(g.key.empty() ? g.signature : g.key);
  const std::string path = dir + "/" + g.dir;
  std::string fresh = dir + "/." + g.dir + ".XXXXXX";
  if (::mkdtemp(fresh.data()) == nullptr) {
    file_error("hunt: cannot create directory", path, errno);
    return false;
  }
  const int fd = ::open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  bool ok = fd >= 0;
  ok = ok && write_new(fd, path, "reduced.req", -1, joined_lines(g.reduced), "hunt");
  ok = ok && write_new(fd, path, "regenerate", -1, gen_command(g.profile, g.seed, g.lines) + "\n",
                       "hunt");
  ok = ok && write_new(fd, path, "report", -1, g.report, "hunt");
  if (!g.trigger_reduced.empty()) {
    ok = ok && write_new(fd, path, kTriggerReduced, -1, joined_lines(g.trigger_reduced), "hunt");
  }
  // The trigger's entries, written when this run found them, otherwise
  // kept from before with the page they marked.
  const bool entries = g.trigger && !g.trigger->entries.empty();
  if (entries) ok = ok && write_new(fd, path, kEntriesFile, -1, entries_file(*g.trigger), "hunt");
  ok = ok && write_new(fd, path, "group", -1, group_file(g), "hunt");
  if (fd >= 0) ::close(fd);
  // The candidate's outputs of reduced.req and the page of both sides: new
  // ones when the group's file ran again, otherwise those saved before.
  if (ok && !g.kept.empty()) {
    ok = ::rename(g.kept.c_str(), (fresh + "/kept").c_str()) == 0;
    g.kept.clear();
    const uint64_t at = g.trigger ? g.trigger->line_no : 0;
    if (ok && write_page(fresh, entries) && at != 0) {
      open_page_at(fresh + "/page.html", at);
    }
  } else if (ok) {
    for (const char* name : {"kept", "page.html", entries ? "" : kEntriesFile}) {
      if (*name == '\0') continue;
      struct stat st;
      const std::string old = path + "/" + name;
      if (::lstat(old.c_str(), &st) != 0) continue;
      if ((std::strcmp(name, "kept") == 0) ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) {
        ::rename(old.c_str(), (fresh + "/" + name).c_str());
      }
    }
  }
  // The file reduced to its trigger, kept from before when not made anew.
  if (ok && g.trigger_reduced.empty()) {
    struct stat st;
    const std::string old = path + "/" + kTriggerReduced;
    if (::lstat(old.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      ::rename(old.c_str(), (fresh + "/" + kTriggerReduced).c_str());
    }
  }
  if (!install_directory(fresh, path, ok, "hunt")) {
    trouble = true;
    return false;
  }
  return true;
}

void Hunt::load() {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string name = e->d_name;
    if (name.empty() || name[0] < '1' || name[0] > '9' || name.find('-') == std::string::npos) {
      continue;
    }
    names.push_back(name);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::atoi(a.c_str()) < std::atoi(b.c_str());
  });
  for (const std::string& name : names) {
    const std::string path = dir + "/" + name;
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    std::string info, reduced, report;
    const bool ok = read_file_at(fd, "group", info) && read_file_at(fd, "reduced.req", reduced);
    const bool have_report = ok && read_file_at(fd, "report", report);
    ::close(fd);
    if (!ok) continue;
    Group g;
    g.number = std::atoi(name.c_str());
    g.dir = name;
    g.earlier = true;
    g.reduced = split_lines(reduced);
    for (const std::string& l : split_lines(info)) {
      const size_t colon = l.find(": ");
      if (colon == std::string::npos) continue;
      const std::string key = l.substr(0, colon), value = l.substr(colon + 2);
      if (key == "signature") g.signature = value;
      if (key == "key") g.key = value;
      if (key == "trigger line") g.trigger.emplace().line_no = std::strtoull(value.c_str(), nullptr, 10);
      if (key == "trigger" && g.trigger) {
        g.trigger->text = value;
        const std::vector<int> ops = request_op_types({value});
        g.trigger->op_type = ops.empty() ? -1 : ops[0];
      }
      if (key == "absorbed") {
        const size_t space = value.find(' ');
        if (space != std::string::npos) {
          g.absorbed[value.substr(space + 1)] = 0;  // the counts are this run's
        }
      }
      if (key == "refined") g.refined = value;
      if (key == "profile") g.profile = value;
      if (key == "seed") g.seed = std::strtoull(value.c_str(), nullptr, 10);
      if (key == "lines") g.lines = std::strtoull(value.c_str(), nullptr, 10);
      if (key == "reduced" && value != "complete") g.reduced_note = value;
    }
    if (g.signature.empty() || by_signature.count(g.signature) != 0) continue;
    if (g.key.empty()) g.key = g.signature;
    g.absorbed[g.signature] = 0;
    if (have_report) {
      const size_t at = report.find(kWhereHead);
      // Its own lines hold no blank one; compare's report may follow.
      const size_t end = at == std::string::npos ? at : report.find("\n\n", at);
      if (at != std::string::npos) {
        g.where = report.substr(at, end == std::string::npos ? end : end + 1 - at);
      }
    }
    for (const auto& [sig, n] : g.absorbed) {
      if (by_signature.count(sig) == 0) by_signature[sig] = groups.size();
    }
    groups.push_back(std::move(g));
  }
}

}  // namespace ptsim::inspect
