// ptsim-inspect hunt: generates request files, compares a candidate on
// each, reduces each new fault at once and keeps one reduced file per
// fault, grouped by signature.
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

// What --help says before the options.
constexpr const char* kHuntAbout =
    "Hunts for CANDIDATE's faults: generates request files as 'ptsim-inspect gen'\n"
    "does (seed, seed + 1, ...; each seed with each --profile in turn), runs\n"
    "CANDIDATE and ptsim on each as compare does, --jobs files at a time, and\n"
    "groups the files that differ by a signature that does not depend on the\n"
    "seed: the output that differs and the kind of its first differing line\n"
    "('trace: handle_swap_in refusal number', 'result: lv2 summary after\n"
    "op_type 8', 'status: 255 vs 1', 'killed by SIGSEGV', 'timeout').  A file\n"
    "that differs in several outputs counts once for each.  The first file of\n"
    "a new signature is reduced at once, as reduce does, keeping that\n"
    "signature, under a time cap of its own (a partly reduced file is kept and\n"
    "said to be so); the op_types of the reduced file refine the signature.\n"
    "Later files of a known signature are only counted.\n"
    "\n"
    "hunt then finds where the tables first differ: the first request line of\n"
    "the reduced file after which, followed by probe requests that show every\n"
    "entry through the trace, the two sides' tables differ (each prefix with\n"
    "two probe sets).  A group with such a trigger is keyed by it ('after\n"
    "op_type 0: lv2 differs in w', 'after op_type 5: lv1 huge->swapped huge'),\n"
    "and a new signature with a known key joins that group.\n"
    "\n"
    "Per group, DIR/N-KEY/ holds reduced.req, the command that writes the\n"
    "original again (regenerate), where the tables first differ and compare's\n"
    "report on reduced.req (report), both sides' outputs of it (kept/), the\n"
    "html --candidate page of them opening at the trigger (page.html) and the\n"
    "group's line of the summary (group).  A later hunt with the same\n"
    "DIR first runs every saved reduced.req again: a group whose file no\n"
    "longer shows its signature is reported fixed.  Files are created new,\n"
    "never through a symbolic link; a group's directory is replaced whole.\n"
    "\n"
    "Progress (the first seed, files tried, failing, groups, time) goes to\n"
    "standard error, each finding with its seed.  It stops at --time or\n"
    "--files, or on Ctrl-C, with everything found so far kept, then prints a\n"
    "table: group, signature, files that showed it, reduced lines, seed of its\n"
    "first file, path; and a line with the files and the seeds they came from.\n"
    "Without --seed the first seed is drawn at random, so that no candidate\n"
    "can know the files in advance; --seed with the printed one repeats a hunt.\n";

// What --help says after the options.
constexpr const char* kHuntAfter =
    "Exit status: 0 no difference found (every earlier group fixed), 1 at least\n"
    "one group fails, 2 bad usage, a setup error (a candidate that cannot be\n"
    "run, DIR not a directory) or ptsim itself failed.\n";


// The findings of a verdict judged in detail.
std::vector<Finding> findings_of(const Verdict& v, const Trial& t) {
  std::vector<Finding> out;
  if (v.kind == Verdict::failed) {
    Finding f;
    f.signature = failure_signature(v, t.candidate);
    f.failed = true;
    out.push_back(f);
    return out;
  }
  for (const Difference& d : v.differences) {
    Finding f;
    f.signature = difference_signature(d);
    f.output = d.output;
    f.cut = d.request_line;
    out.push_back(f);
  }
  return out;
}

// What a trial must show to keep finding f.
Property property_of(const Finding& f, const Verdict& v, const Trial& t) {
  Property p;
  const std::string sig = f.signature;
  if (f.failed) {
    p.signal = v.signal;
    p.timed_out = t.candidate.kind == RunEnd::timed_out;
    p.also = [sig](const Trial& tt, const Verdict& vv) {
      return vv.kind == Verdict::failed && failure_signature(vv, tt.candidate) == sig;
    };
    return p;
  }
  p.outputs = output_bit(f.output);
  const Output o = f.output;
  p.also = [sig, o](const Trial&, const Verdict& vv) {
    for (const Difference& d : vv.differences) {
      if (d.output == o) return difference_signature(d) == sig;
    }
    return false;
  };
  return p;
}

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

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// A file's whole content; false when it cannot be read.
bool read_file_at(int dir, const char* name, std::string& out) {
  const int fd = ::openat(dir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return ok;
}

std::vector<std::string> split_lines(const std::string& content) {
  std::vector<std::string> out;
  LineReader in{std::string_view(content)};
  std::string_view line;
  while (in.next(line)) out.emplace_back(line);
  return out;
}

// A first seed no submission can foresee: from the kernel's random source,
// below 10^12 so that it stays short to type back as --seed.  False with
// errno set when there is none.
bool random_first_seed(uint64_t& seed) {
  uint64_t v = 0;
  ssize_t got = ::getrandom(&v, sizeof v, 0);
  if (got != static_cast<ssize_t>(sizeof v)) {
    const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    got = fd >= 0 ? ::read(fd, &v, sizeof v) : -1;
    if (fd >= 0) ::close(fd);
    if (got != static_cast<ssize_t>(sizeof v)) {
      if (got >= 0) errno = EIO;
      return false;
    }
  }
  seed = v % 1000000000000ull;
  return true;
}

// The last part of a path.
std::string last_part(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// The trace of one side of a finished trial ("" when it left none); false
// when it cannot be read.
bool trace_of(const Trial& t, bool candidate, std::string& out) {
  out.clear();
  const std::string path = t.output_path(candidate, Output::trace);
  if (path.empty()) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = read_all(fd, out);
  ::close(fd);
  return ok;
}

// The marker of the part of a group's report that says where its tables
// first differ.
constexpr char kWhereHead[] = "where the tables first differ: ";

// A group's report: where its tables first differ, when that was found,
// then compare's report on its reduced file; otherwise the other way round.
std::string report_text(const Group& g, const std::string& compared) {
  const bool found = g.where.rfind(kWhereHead, 0) == 0 && g.where.find(": not found: ") == std::string::npos;
  return found ? g.where + "\n" + compared : compared + g.where;
}

// The differing entries a report names at most.
constexpr size_t kShownEntries = 6;

// Runs this program's html subcommand in a group's directory dir: the page
// of its reduced.req with the candidate's outputs kept in kept/, into
// page.html.  False when it could not be written.
bool write_page(const std::string& dir) {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return false;
  self[n] = '\0';
  std::vector<std::string> args = {self, "html", "--candidate", "kept", "--output", "page.html",
                                   "reduced.req"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int err = posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (err != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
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

void Hunt::progress(bool force) {
  const double t = now_seconds();
  if (!force && t - last_progress < 1) return;
  last_progress = t;
  std::fprintf(stderr, "hunt: %llu files, %llu failing, %zu groups, %.1f s\n",
               static_cast<unsigned long long>(files), static_cast<unsigned long long>(failing),
               groups.size(), t - start);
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
  ok = ok && write_new(fd, path, "group", -1, group_file(g), "hunt");
  if (fd >= 0) ::close(fd);
  // The candidate's outputs of reduced.req and the page of both sides: new
  // ones when the group's file ran again, otherwise those saved before.
  if (ok && !g.kept.empty()) {
    ok = ::rename(g.kept.c_str(), (fresh + "/kept").c_str()) == 0;
    g.kept.clear();
    const uint64_t at = g.trigger ? g.trigger->line_no : 0;
    if (ok && write_page(fresh) && at != 0) {
      open_page_at(fresh + "/page.html", at);
    }
  } else if (ok) {
    for (const char* name : {"kept", "page.html"}) {
      struct stat st;
      const std::string old = path + "/" + name;
      if (::lstat(old.c_str(), &st) != 0) continue;
      if ((std::strcmp(name, "kept") == 0) ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode)) {
        ::rename(old.c_str(), (fresh + "/" + name).c_str());
      }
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
    std::string info, reduced;
    const bool ok = read_file_at(fd, "group", info) && read_file_at(fd, "reduced.req", reduced);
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
    std::string report;
    const int rfd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (rfd >= 0 && read_file_at(rfd, "report", report)) {
      const size_t at = report.find(kWhereHead);
      // Its own lines hold no blank one; compare's report may follow.
      const size_t end = at == std::string::npos ? at : report.find("\n\n", at);
      if (at != std::string::npos) {
        g.where = report.substr(at, end == std::string::npos ? end : end + 1 - at);
      }
    }
    if (rfd >= 0) ::close(rfd);
    for (const auto& [sig, n] : g.absorbed) {
      if (by_signature.count(sig) == 0) by_signature[sig] = groups.size();
    }
    groups.push_back(std::move(g));
  }
}

bool Hunt::run_batch(std::vector<Trial>& trials,
                     const std::function<void(size_t, const Verdict&)>& judged) {
  const int sig = runner->run(trials, [&](size_t i) {
    const Verdict v = judge(trials[i], opt.limits, true);
    if (trials[i].expected.kind != RunEnd::exited || trials[i].read_error != 0) {
      error("hunt: ptsim itself failed: " + v.why);
      trouble = true;
      return false;
    }
    judged(i, v);
    return true;
  });
  return stop_reason(sig);
}

bool Hunt::stop_reason(int sig) {
  if (sig == 0) return !interrupted();
  if (sig == Runner::kOutOfTime) {
    stopped_by = "time";
  } else if (sig == Runner::kStopped) {
    stopped_by = "error";
  } else {
    interrupt = sig;
  }
  if (interrupted()) stopped_by = "interrupt";
  return false;
}

bool Hunt::regression() {
  if (groups.empty()) return true;
  std::fprintf(stderr, "hunt: running the %zu saved reduced files of %s again\n",
               groups.size(), escaped(dir).c_str());
  std::vector<Trial> trials(groups.size());
  for (size_t i = 0; i < groups.size(); ++i) trials[i].content = joined_lines(groups[i].reduced);
  std::vector<bool> ran(groups.size(), false);
  const bool go_on = run_batch(trials, [&](size_t i, const Verdict& v) {
    ran[i] = true;
    Group& g = groups[i];
    g.state = Group::fixed;
    for (const Finding& f : findings_of(v, trials[i])) {
      if (g.absorbed.count(f.signature) != 0) g.state = Group::still_fails;
    }
    g.report = report_text(g, verdict_text("reduced.req", v));
  });
  for (size_t i = 0; i < groups.size(); ++i) {
    Group& g = groups[i];
    if (!ran[i]) {
      g.state = Group::still_fails;  // not known otherwise
      continue;
    }
    std::fprintf(stderr, "hunt: group %d (%s): %s\n", g.number, g.signature.c_str(),
                 g.state == Group::fixed ? "fixed" : "fails still");
    save(g);
  }
  return go_on;
}

bool Hunt::new_group(const std::string& content, const std::string& profile, uint64_t seed,
                     const Finding& f, const Verdict& v, const Trial& t, bool reduce) {
  Group g;
  g.number = 1;
  for (const Group& o : groups) g.number = std::max(g.number, o.number + 1);
  g.signature = f.signature;
  g.profile = profile;
  g.seed = seed;
  g.lines = lines;
  g.files = 0;  // counted by the caller
  std::fprintf(stderr, "hunt: %.1f s: %s seed %llu: new group %d: %s%s\n", now_seconds() - start,
               profile.c_str(), static_cast<unsigned long long>(seed), g.number,
               f.signature.c_str(), reduce ? "; reducing" : "");
  Reduction r;
  if (reduce) {
    runner->set_deadline(std::min(deadline, now_seconds() + reduce_time));
    r = reduce_content(*runner, opt.jobs, content, property_of(f, v, t), f.cut, false);
    runner->set_deadline(deadline);
    g.reduced = r.lines;
  } else {
    g.reduced = split_lines(content);
    r.complete = true;
  }
  bool go_on = reduce;
  if (!reduce) {
    g.reduced_note = "not reduced (the hunt had stopped)";
  } else if (r.stopped_by > 0) {
    interrupt = r.stopped_by;
    g.reduced_note = "partly (interrupted)";
    go_on = false;
    stopped_by = "interrupt";
  } else if (r.stopped_by == Runner::kOutOfTime) {
    const bool all_time = now_seconds() >= deadline;
    g.reduced_note = all_time ? "partly (--time ran out)" : "partly (--reduce-time ran out)";
    if (all_time) go_on = false;
  } else if (!r.complete) {
    g.reduced_note = "partly";
  }
  g.refined = op_types_text(request_op_types(g.reduced));
  g.key = g.signature;
  g.absorbed[g.signature] = 1;
  if (go_on) go_on = localize(g);
  // A fault whose tables first differ where a known group's do is that
  // group's: the new signature is one more way it shows.
  const size_t same = group_with_key(g.key);
  if (same != groups.size()) {
    Group& o = groups[same];
    ++o.absorbed[g.signature];
    by_signature[g.signature] = same;
    std::fprintf(stderr, "hunt: %s is group %d's (%s)\n", g.signature.c_str(), o.number,
                 g.key.c_str());
    save(o);
    return go_on;
  }
  // compare's report on the reduced file, run once more (if time is left),
  // and the candidate's outputs of it kept.
  g.report = "reduced.req: not run again (" +
             std::string(go_on ? "the run failed" : "no time left") + ")\n";
  if (go_on) {
    std::vector<Trial> check(1);
    check[0].content = joined_lines(g.reduced);
    go_on = run_batch(check, [&](size_t, const Verdict& cv) {
      g.report = verdict_text("reduced.req", cv);
      bool shows = false;
      for (const Finding& cf : findings_of(cv, check[0])) shows |= cf.signature == g.signature;
      if (!shows) g.report += "(the candidate no longer shows " + g.signature + " on it)\n";
      g.kept = keep_trial(dir, "." + std::to_string(g.number) + "-kept", check[0], "hunt");
    });
  }
  g.report = report_text(g, g.report);
  std::fprintf(stderr, "hunt: group %d: %zu of %llu lines left%s, %zu tests, %.1f s\n", g.number,
               request_count(g.reduced), static_cast<unsigned long long>(lines),
               g.reduced_note.empty() ? "" : (", " + g.reduced_note).c_str(), r.tests,
               r.seconds);
  by_signature[g.signature] = groups.size();
  groups.push_back(std::move(g));
  save(groups.back());
  return go_on;
}

size_t Hunt::group_with_key(const std::string& key) const {
  for (size_t i = 0; i < groups.size(); ++i) {
    if (groups[i].key == key) return i;
  }
  return groups.size();
}

bool Hunt::localize(Group& g) {
  const double began = now_seconds();
  // Prefix k of the reduced file: its lines up to its k-th request line.
  std::vector<size_t> requests;
  for (size_t i = 0; i < g.reduced.size(); ++i) {
    if (!is_skipped_line(g.reduced[i])) requests.push_back(i);
  }
  const size_t n = requests.size();
  const ProbeSet sets[2] = {ProbeSet::a, ProbeSet::b};
  const std::string probes[2] = {probe_requests(ProbeSet::a), probe_requests(ProbeSet::b)};
  std::vector<Trial> trials(2 * (n + 1));
  for (size_t set = 0; set < 2; ++set) {
    for (size_t k = 0; k <= n; ++k) {
      std::string content;
      for (size_t i = 0; k != 0 && i <= requests[k - 1]; ++i) content += g.reduced[i] + "\n";
      trials[set * (n + 1) + k].content = content + probes[set];
    }
  }
  std::vector<ProbeRun> seen[2] = {std::vector<ProbeRun>(n + 1), std::vector<ProbeRun>(n + 1)};
  size_t first_differing[2] = {0, 0};  // by set: the lowest k >= 1 seen to differ so far
  runner->set_deadline(std::min(deadline, now_seconds() + reduce_time));
  const int sig = runner->run(trials, [&](size_t i) {
    if (trials[i].expected.kind != RunEnd::exited || trials[i].read_error != 0) {
      error("hunt: ptsim itself failed on a probe file");
      trouble = true;
      return false;
    }
    ProbeRun& s = seen[i / (n + 1)][i % (n + 1)];
    s.ran = true;
    const ProbeSet set = sets[i / (n + 1)];
    std::string text;
    auto tables = std::make_unique<ProbedTables[]>(2);
    s.ptsim = trace_of(trials[i], false, text) && decode_probe_trace(text, set, tables[0]);
    s.candidate = trials[i].candidate_ran && trace_of(trials[i], true, text) &&
                  decode_probe_trace(text, set, tables[1]);
    if (s.ptsim && s.candidate) s.entries = entry_differences(tables[0], tables[1]);
    // Only the first prefix that differs needs its entries: the others keep
    // one, to say that they differ, so that a long file's runs stay small.
    if (!s.entries.empty() && i % (n + 1) != 0) {
      const size_t set_of = i / (n + 1), k = i % (n + 1);
      size_t& first = first_differing[set_of];
      if (first != 0 && first < k) {
        s.entries.resize(1);
      } else {
        if (first != 0) seen[set_of][first].entries.resize(1);
        first = k;
      }
    }
    return true;
  });
  runner->set_deadline(deadline);
  const bool go_on = stop_reason(sig);
  char cost[64];
  std::snprintf(cost, sizeof cost, "%zu runs, %.1f s", trials.size(), now_seconds() - began);
  std::string why;  // why no trigger is named
  const size_t k = find_trigger(seen, why);
  if (k != 0) {
    Trigger t;
    t.line_no = requests[k - 1] + 1;
    t.text = g.reduced[requests[k - 1]];
    const std::vector<int> ops = request_op_types({t.text});
    t.op_type = ops.empty() ? -1 : ops[0];
    t.entries = std::move(seen[0][k].entries);
    g.key = trigger_signature(t.op_type, t.entries);
    g.trigger = std::move(t);
  }
  if (!g.trigger) {
    g.where = std::string(kWhereHead) + "not found: " + why + " (" + cost + ")\n";
    return go_on;
  }
  const Trigger& t = *g.trigger;
  g.where = std::string(kWhereHead) + "after line " + std::to_string(t.line_no) +
            " of reduced.req: " + t.text + "\n  (" + cost + ": the file's lines up to it, then "
            "requests that show every entry)\n  " + g.key + "\n";
  for (size_t i = 0; i < t.entries.size() && i < kShownEntries; ++i) {
    g.where += "  " + entry_difference_text(t.entries[i]) + "\n";
  }
  if (t.entries.size() > kShownEntries) {
    g.where += "  ... and " + std::to_string(t.entries.size() - kShownEntries) +
               " more entries\n";
  }
  return go_on;
}

int Hunt::run() {
  exec_path = resolve_candidate("hunt", opt.candidate);
  if (exec_path.empty() || !check_dir()) return kStatusTrouble;
  runner = std::make_unique<Runner>(opt.candidate, exec_path, opt.jobs, opt.limits);
  if (!runner->prepare("hunt")) return kStatusTrouble;
  start = now_seconds();
  deadline = start + time;
  runner->set_deadline(deadline);
  load();
  bool go_on = regression();
  uint64_t seed = first_seed;
  std::fprintf(stderr, "hunt: generating from seed %llu%s\n",
               static_cast<unsigned long long>(first_seed),
               random_seed ? " (random; --seed repeats this hunt)" : "");
  size_t next_profile = 0;
  while (go_on && !trouble) {
    if (max_files != 0 && files >= max_files) {
      stopped_by = "files";
      break;
    }
    // A batch of --jobs files.
    uint64_t n = opt.jobs;
    if (max_files != 0) n = std::min<uint64_t>(n, max_files - files);
    std::vector<Trial> trials(n);
    std::vector<std::string> contents(n), names(n);
    std::vector<uint64_t> seeds(n);
    for (uint64_t i = 0; i < n; ++i) {
      names[i] = profiles[next_profile];
      seeds[i] = seed;
      if (!generate(names[i], seed, contents[i])) return kStatusTrouble;
      trials[i].content = contents[i];
      if (++next_profile == profiles.size()) next_profile = 0, ++seed;
    }
    // Findings of the batch, handled in file order once it has run.
    std::vector<std::vector<std::pair<Finding, Verdict>>> found(n);
    std::vector<bool> ran(n, false);
    std::vector<Trial> kept(n);
    go_on = run_batch(trials, [&](size_t i, const Verdict& v) {
      ran[i] = true;
      if (v.kind == Verdict::same) return;
      for (const Finding& f : findings_of(v, trials[i])) found[i].emplace_back(f, v);
      kept[i].candidate = trials[i].candidate;
    });
    for (uint64_t i = 0; i < n; ++i) {
      if (!ran[i]) continue;
      ++files;
      if (found[i].empty()) continue;
      ++failing;
      std::set<size_t> counted;  // a file counts once for each group it shows
      for (const auto& [f, v] : found[i]) {
        const auto it = by_signature.find(f.signature);
        if (it != by_signature.end()) {
          Group& g = groups[it->second];
          ++g.absorbed[f.signature];
          if (counted.insert(it->second).second) ++g.files;
          continue;
        }
        if (trouble) continue;
        // Once the hunt has stopped, a new signature is kept unreduced.
        if (!new_group(contents[i], names[i], seeds[i], f, v, kept[i], go_on)) go_on = false;
        const auto made = by_signature.find(f.signature);
        if (made != by_signature.end() && counted.insert(made->second).second) {
          ++groups[made->second].files;
        }
      }
    }
    progress(false);
    if (interrupted()) stopped_by = "interrupt", go_on = false;
    if (go_on && now_seconds() >= deadline) stopped_by = "time", go_on = false;
  }
  if (last_progress < now_seconds() - 0.05) progress(true);
  for (Group& g : groups) {
    if (!g.earlier || g.files != 0) save(g);  // the counts of this run
  }
  if (!emit(opt.json ? summary_json() : summary_text())) return kStatusTrouble;
  if (trouble) return kStatusTrouble;
  for (const Group& g : groups) {
    if (g.state != Group::fixed) return kStatusDiffer;
  }
  return kStatusOk;
}

bool Hunt::generate(const std::string& profile, uint64_t seed, std::string& content) {
  const int fd = ::memfd_create("hunt-gen", MFD_CLOEXEC);
  bool ok = fd >= 0 && gen_request_file(profile, seed, lines, fd) &&
            ::lseek(fd, 0, SEEK_SET) == 0;
  content.clear();
  if (ok) ok = read_all(fd, content);
  if (ok && cover) ok = count_corners(fd);
  if (fd >= 0) ::close(fd);
  if (!ok) error(std::string("hunt: cannot generate a request file: ") + std::strerror(errno));
  return ok;
}

bool Hunt::count_corners(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  const FileCoverage fc = cover_request_file(fd);
  for (size_t c = 0; c < kCornerCount; ++c) corner_files[c] += fc.times[c] != 0;
  return fc.read_error == 0;
}

namespace {

// hunt's command line, read into h.
CommandLine hunt_command_line(Hunt& h) {
  CommandLine cl{"hunt", "CANDIDATE", kHuntAbout,
                 run_options(h.opt, "run N files at a time (default: the number of CPUs)"),
                 kHuntAfter};
  cl.options.insert(
      cl.options.end(),
      {seconds_option("--time", "stop after SECONDS in all (default 60)", h.time),
       number_option("--files", "stop after N files generated (default: no limit)",
                     h.max_files),
       {"--profile", "NAME",
        "a gen profile, or several separated by commas, each\n"
        "seed written with each in turn (default edges)",
        [&h](std::string_view value) {
          h.profiles.clear();
          const std::vector<std::string_view> known = gen_profiles();
          size_t at = 0;
          for (;;) {
            const size_t comma = value.find(',', at);
            const std::string_view name = value.substr(at, comma - at);
            if (std::find(known.begin(), known.end(), name) == known.end()) {
              return "unknown profile: " + quoted(name) + " (edges, mix, access, empty or full)";
            }
            h.profiles.emplace_back(name);
            if (comma == std::string_view::npos) return std::string();
            at = comma + 1;
          }
        }},
       number_option("--lines", "request lines per file (default 300)", h.lines),
       {"--seed", "N",
        "the first seed (default: one drawn at random, printed\n"
        "in the progress, the summary and the JSON, so that\n"
        "--seed with it repeats the hunt)",
        [&h, seed = number_option("--seed", "", h.first_seed)](std::string_view value) {
          h.random_seed = false;
          return seed.take(value);
        }},
       seconds_option("--reduce-time", "the cap on each reduction (default 60)", h.reduce_time),
       path_option("--dir", "DIR", "where groups are kept (default hunt-CANDIDATE_NAME)", h.dir),
       flag_option("--cover",
                   "also count the corners of the rules the generated files\n"
                   "reach, as 'ptsim-inspect cover' does, and say which\n"
                   "none reached",
                   h.cover),
       flag_option("--json", "the summary as one JSON object", h.opt.json)});
  return cl;
}

CommandLine hunt_unbound() {
  static Hunt unread;
  return hunt_command_line(unread);
}

}  // namespace

int run_hunt(const std::vector<std::string_view>& args) {
  Hunt h;
  std::vector<std::string_view> operands;
  const CommandLine cl = hunt_command_line(h);
  const int early = scan_run_options(args, cl, h.opt, operands);
  if (early >= 0) return early;
  if (operands.size() != 1) {
    return usage_error(operands.empty() ? "hunt: needs CANDIDATE"
                                        : "hunt: unexpected argument: " + quoted(operands[1]),
                       usage_text(cl).c_str());
  }
  h.opt.candidate = std::string(operands[0]);
  if (h.dir.empty()) h.dir = "hunt-" + last_part(h.opt.candidate);
  if (h.random_seed && !random_first_seed(h.first_seed)) {
    error(std::string("hunt: cannot draw a random seed (give --seed N): ") + std::strerror(errno));
    return kStatusTrouble;
  }

  // Ctrl-C ends the hunt with what it found, through the summary.
  const InterruptScope stop_cleanly;
  const int status = h.run();
  h.runner.reset();  // its directory removed while signals are still only noted
  return status;
}

extern const Subcommand kHuntCommand{
    "hunt", hunt_unbound,
    "generate, compare and reduce until time is up: another implementation's\n"
    "faults, one reduced file each", 5, run_hunt};

}  // namespace ptsim::inspect
