// ptsim-inspect grade: every submission of a class built, compared with
// ptsim on the request files through compare's runner and judge, scored by
// points, and written up for the grader and for the student.
#include "grade/grade.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>

#include "base/subcommand.h"
#include "base/inspect.h"
#include "base/json.h"
#include "base/signals.h"
#include "base/files.h"
#include "compare/keep.h"
#include "judge/judge.h"
#include "judge/reporters.h"
#include "run/run_options.h"
#include "run/runner.h"
#include "driver/driver.h"
#include "judge/gradescope.h"
#include "replay/entries.h"
#include "view/candidate.h"

namespace ptsim::inspect {

// Folds the bytes into two running 64-bit values with the FNV-1a step, xor first and then multiply
// by the FNV prime, wrapping modulo 2^64. Every byte depends on those before it, so the order of
// calls matters.
void ChangeHash::add(std::string_view bytes) {
  for (const char c : bytes) {
    // Without this cast a byte such as 0xe9 would, where char is signed, widen to
    // 0xffffffffffffffe9 and flip the high bits too, so the hash would differ between platforms.
    const auto u = static_cast<unsigned char>(c);
    a_ = (a_ ^ u) * 1099511628211ull;
    b_ = (b_ ^ u) * 1099511628211ull;
  }
}

// The length in front keeps neighbouring fields apart: "ab" then "c" is hashed as 2:ab1:c, "a"
// then "bc" as 1:a2:bc. Bare add() calls would give both the same hash.
void ChangeHash::field(std::string_view bytes) {
  add(std::to_string(bytes.size()) + ":");
  add(bytes);
}

std::string ChangeHash::hex() const {
  // Two zero-padded groups of 16 digits and the terminator take 33 bytes. The padding keeps the
  // text at 32 digits even when a value starts with zeros.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(a_),
                static_cast<unsigned long long>(b_));
  return buf;
}

namespace {

// Adds one entry, and for a directory everything below it, to h. False means something could not
// be read; h then already holds part of the tree, so the caller must mark it or drop it.
bool hash_entry(const std::string& path, const std::string& rel, ChangeHash& h) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  h.field(rel);
  // Permission bits count, since making a program executable can change its result. Owner and
  // times are left out, so touching a file alone does not change the hash.
  h.field(std::to_string(st.st_mode & 07777));
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n < 0) return false;
    h.field("link");
    // readlink adds no terminator, so the length comes from n. The link's text is hashed, not what
    // it points at.
    h.field(std::string_view(target, static_cast<size_t>(n)));
    return true;
  }
  if (S_ISREG(st.st_mode)) {
    // O_NOFOLLOW makes the open fail if the file was exchanged for a link since lstat, so no
    // content from elsewhere is read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::string bytes;
    const bool ok = fd >= 0 && read_all(fd, bytes);
    if (fd >= 0) ::close(fd);
    h.field("file");
    h.field(bytes);
    return ok;
  }
  // Pipes, sockets and devices count by name, mode and this mark only; opening a pipe here could
  // wait forever for a writer.
  if (!S_ISDIR(st.st_mode)) {
    h.field("other");
    return true;
  }
  h.field("dir");
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return false;
  // All names are collected and the directory closed before descending, so a deep tree does not
  // hold one open descriptor per level.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  // readdir promises no order; without the sort an unchanged tree could hash differently on
  // another run or file system.
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
    // The root's rel is empty, so its children are "src", not "/src", and deeper ones
    // "src/main.c". Absolute paths never enter the hash, so moving the tree does not change it.
    if (!hash_entry(path + "/" + n, rel.empty() ? n : rel + "/" + n, h)) return false;
  }
  return true;
}

}  // namespace

bool hash_tree(const std::string& path, ChangeHash& h) {
  // The tree itself may be reached through a link (a submission linked into
  // the class); what is in it is never followed.
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return false;
  const std::string root = real;
  // realpath allocated this buffer because it was given a null one, so it is released here once
  // copied.
  std::free(real);
  return hash_entry(root, "", h);
}

// Text without a comma, quote or line break comes back as it is, the empty string included.
// Otherwise it is wrapped in quotes and inner quotes are doubled: a"b,c becomes "a""b,c".
std::string csv_field(std::string_view s) {
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
  std::string out = "\"";
  for (const char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

namespace {

// What --help says before the options.
constexpr const char* kGradeAbout =
    "Grades a class: each directory in SUBMISSIONS_DIR (but for those whose name\n"
    "starts with a dot) is one submission, whose program NAME (default run)\n"
    "takes ptsim's two arguments.  With --build, COMMAND is first run by /bin/sh\n"
    "in a private copy of the submission, and the program is the copy's.  Then\n"
    "the program and ptsim run on every request file as compare runs them (the\n"
    "same runner, limits, --sandbox and judge); a file passes when the outputs\n"
    "are the same (or differ first at undefined input, without --strict) and\n"
    "earns its points.  A build that fails, or a program that is missing or\n"
    "cannot be run, scores 0.\n"
    "\n"
    "DIR (--out, default grades) receives gradebook.csv and gradebook.json (one\n"
    "row per submission: score, max score, same, differ, failed, undefined,\n"
    "build, seconds; the JSON also each file's verdict and run), and per\n"
    "submission DIR/SUBMISSION/ with results.json (Gradescope's format),\n"
    "junit.xml, feedback.txt for the student (the first difference of each\n"
    "failing visible file in at most 20 lines and the command that opens the\n"
    "page at it, other files named only as failing, a failed build's last lines;\n"
    "at most 64 KiB), report.txt for the grader (every file's full report and\n"
    "run record, the build's whole log), kept/ (both sides' outputs of each\n"
    "failing visible file) and a state file.  A submission's directory is\n"
    "replaced whole once it is graded.  A later run skips each submission whose\n"
    "files, program name, build command, request files, points and limits are\n"
    "unchanged (unless --again) and keeps its row.\n";

// What --help says after the options.
constexpr const char* kGradeAfter =
    "On a terminal, a progress line (submissions done, files a second, time\n"
    "left) goes to standard error.  Ctrl-C (SIGINT, SIGTERM, SIGHUP) stops the\n"
    "submissions still being graded, keeps every one finished (and the gradebook\n"
    "of those) and leaves nothing in TMPDIR.\n"
    "\n"
    "Exit status: 0 every submission graded (whatever its score), 2 bad usage,\n"
    "an unreadable request or points file, or a submission that could not be\n"
    "graded; 128 + N after signal N.\n";

// grade's options, as given.
struct GradeArgs {
  RunOptions opt;
  // Empty optionals mean the option was not given; run_grade then leaves the default in Settings
  // alone. The views do not own their text, which is why run_grade copies them into strings.
  std::optional<std::string_view> program, build, points, out;
  double build_timeout = 300, hunt = 0;
  bool again = false;
};

// The options are bound to the fields of a, which are filled only when the arguments are scanned
// later, so a must outlive the returned CommandLine.
CommandLine grade_command_line(GradeArgs& a) {
  CommandLine cl{"grade", "SUBMISSIONS_DIR REQUEST_FILE...", kGradeAbout,
                 run_options(a.opt,
                             "trials at a time in all, shared among the submissions\n"
                             "graded at once (default: the number of CPUs)"),
                 kGradeAfter};
  cl.options.insert(
      cl.options.end(),
      {value_option("--program", "NAME", "the submission's program (default run)", a.program),
       value_option("--build", "COMMAND",
                    "run COMMAND with /bin/sh in a private copy of each\n"
                    "submission first; its output goes to the report and its\n"
                    "last lines, when it fails, to the feedback.  It runs\n"
                    "with only PATH, HOME (the copy) and LANG in its\n"
                    "environment, its processes killed when it ends; with\n"
                    "--sandbox in a sandbox of its own, the copy its only\n"
                    "writable directory, no network",
                    a.build),
       seconds_option("--build-timeout", "kill a build after SECONDS (default 300)",
                      a.build_timeout),
       value_option("--points", "FILE",
                    "lines POINTS VISIBILITY REQUEST_FILE (visibility visible,\n"
                    "hidden, after_due_date or after_published); a file no\n"
                    "line names: 1 point, visible.  Only visible files are\n"
                    "shown in the feedback",
                    a.points),
       value_option("--out", "DIR",
                    "where the gradebook and the submissions' files go\n"
                    "(default grades)",
                    a.out),
       seconds_option("--hunt",
                      "after grading, hunt each failing submission for SECONDS\n"
                      "(as 'ptsim-inspect hunt' does) and add the groups it\n"
                      "finds to its feedback; never to the score",
                      a.hunt),
       strict_option(a.opt),
       flag_option("--again", "grade every submission, also those unchanged", a.again)});
  return cl;
}

CommandLine grade_unbound() {
  // Static because the returned options still refer to it after this function has ended.
  static GradeArgs unread;
  return grade_command_line(unread);
}

// The whole class: which submissions to grade, the workers that grade
// them, the gradebook.
class Grade {
 public:
  // Keeps a reference, so s must outlive this object. Inputs, hashes, the temporary directory and
  // the pool's descriptors are all stored there before any fork, which is how each worker finds
  // them in its own copy.
  explicit Grade(Settings& s) : s_(s) {}

  int run() {
    // Has to come first: it sets suite_hash, which goes into the hash of every submission below.
    if (!read_inputs()) return kStatusTrouble;
    std::vector<std::string> names;
    if (!list_submissions(names) || !ensure_directory(s_.out, "grade: --out")) return kStatusTrouble;
    // Each submission's hash: the suite's and its own files.
    std::vector<std::string> hashes(names.size());
    // An empty entry means the submission has no row: it is left out of the gradebook and counted
    // as not graded. names, hashes, rows and skipped share one index.
    std::vector<std::optional<Row>> rows(names.size());
    std::vector<bool> skipped(names.size(), false);
    std::vector<size_t> queue;
    for (size_t i = 0; i < names.size(); ++i) {
      ChangeHash h;
      // With the suite's hash inside, a changed request file, points value or limit changes every
      // submission's hash, and so the old rows no longer match.
      h.field(s_.suite_hash);
      // A tree that cannot be read does not end the run; it gets this mark and is handled like the
      // others.
      if (!hash_tree(s_.subs_dir + "/" + names[i], h)) h.field("unreadable");
      hashes[i] = h.hex();
      if (!s_.again) rows[i] = read_state(s_.out + "/" + names[i], hashes[i]);
      if (rows[i]) {
        skipped[i] = true;
      } else {
        queue.push_back(i);
      }
    }
    // Stays in force until run() returns, so it also covers the removal of the temporary directory
    // and the writing of the gradebook.
    const InterruptScope stop_cleanly;
    if (s_.build && !queue.empty()) {
      s_.tmp_root = make_tmp_root();
      if (s_.tmp_root.empty()) return kStatusTrouble;
    }
    const int sig = grade_all(names, hashes, queue, rows);
    if (!s_.tmp_root.empty()) remove_tree(s_.tmp_root);
    // Written before sig is looked at, so the rows there are get recorded on either path below.
    const bool written = write_gradebook(names, rows, skipped);
    if (sig != 0) {
      error(std::string("grade: interrupted by signal ") + std::to_string(sig) +
            "; every submission finished is kept");
      return 128 + sig;
    }
    size_t graded = 0, skips = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      // Adds 0 or 1. With 5 submissions, 2 skipped and 2 newly graded, the sum is 4, so one is
      // reported as not graded and the status is kStatusTrouble.
      graded += rows[i] && !skipped[i];
      skips += skipped[i];
    }
    const bool all = graded + skips == names.size();
    std::string line = std::to_string(names.size()) + " submissions: " + std::to_string(graded) +
                       " graded, " + std::to_string(skips) + " unchanged and skipped";
    if (!all) line += ", " + std::to_string(names.size() - graded - skips) + " not graded";
    if (!emit(line + "; gradebook in " + escaped(s_.out) + "/gradebook.csv\n")) {
      return kStatusTrouble;
    }
    return written && all ? kStatusOk : kStatusTrouble;
  }

 private:
  Settings& s_;

  // Reads every request file and the points file, and hashes what decides
  // a score.
  bool read_inputs() {
    ChangeHash h;
    // Hashing this text first means that changing it makes every earlier hash stale, and all
    // submissions are graded again.
    h.field(kStateHead);
    for (const std::string& f : s_.files) {
      const int fd = open_request_file(f.c_str());
      if (fd < 0) {
        file_error("cannot open request file", f, errno);
        return false;
      }
      std::string content;
      if (!read_all(fd, content)) {
        file_error("cannot read request file", f, errno);
        ::close(fd);
        return false;
      }
      ::close(fd);
      s_.contents.push_back(content);
    }
    if (s_.points_path.empty()) {
      s_.points.assign(s_.files.size(), Points{});
    } else if (!read_points("grade", s_.points_path, s_.files, s_.points)) {
      return false;
    }
    for (size_t i = 0; i < s_.files.size(); ++i) {
      // The name counts as well as the content, and the files go in by command-line order, so
      // renaming or reordering request files also changes the hash. The loop relies on one points
      // entry per file.
      h.field(s_.files[i]);
      h.field(s_.contents[i]);
      h.field(points_text(s_.points[i].points));
      h.field(visibility_name(s_.points[i].visibility));
    }
    const Limits& l = s_.opt.limits;
    h.field(s_.program);
    // The prefix keeps a command apart from its absence: a command that reads "no build" is hashed
    // as "build no build".
    h.field(s_.build ? "build " + *s_.build : "no build");
    h.field(points_text(s_.build_timeout));
    // The spaces keep the numbers apart; without them 1 and 23 would read the same as 12 and 3.
    h.field(points_text(l.timeout) + " " + std::to_string(l.memory_mib) + " " +
            std::to_string(l.disk_mib) + " " + std::to_string(l.max_procs) + " " +
            (l.sandbox ? "sandbox" : "plain") + (s_.opt.strict ? " strict" : ""));
    s_.suite_hash = h.hex();
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
      file_error("grade: cannot find itself", "/proc/self/exe", errno);
      return false;
    }
    s_.self.assign(self, static_cast<size_t>(n));
    return true;
  }

  bool list_submissions(std::vector<std::string>& names) {
    DIR* d = ::opendir(s_.subs_dir.c_str());
    if (d == nullptr) {
      file_error("grade: cannot read SUBMISSIONS_DIR", s_.subs_dir, errno);
      return false;
    }
    while (const dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n.empty() || n[0] == '.') continue;
      struct stat st;
      // stat follows links, so a linked directory counts as a submission, as hash_tree expects.
      // Plain files and dangling links are passed over silently.
      if (::stat((s_.subs_dir + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        names.push_back(n);
      }
    }
    ::closedir(d);
    // Fixes the index each submission has throughout the run, and with it the order of the
    // gradebook's rows.
    std::sort(names.begin(), names.end());
    if (names.empty()) {
      error("grade: no submission (a directory) in " + escaped(s_.subs_dir));
      return false;
    }
    return true;
  }

  static std::string make_tmp_root() {
    std::string root = temp_base() + "/ptsim-grade.XXXXXX";
    // mkdtemp replaces the X's inside root itself, so root holds the real name afterwards. The
    // empty string returned on failure is what run() tests for.
    if (::mkdtemp(root.data()) == nullptr) {
      file_error("grade: cannot create a temporary directory", root, errno);
      return "";
    }
    return root;
  }

  // Grades the queued submissions in worker processes, as many at once as
  // --jobs allows, sharing its trials among them.  Returns 0 or the signal
  // that stopped it (the workers then stopped too, keeping nothing half done).
  int grade_all(const std::vector<std::string>& names, const std::vector<std::string>& hashes,
                const std::vector<size_t>& queue, std::vector<std::optional<Row>>& rows) {
    if (queue.empty()) return 0;
    // One pool of --jobs for the trials of all the workers: a pipe holding a
    // byte for each, which a trial takes when it starts and gives back when
    // it ends, so that a submission slow on every file (one that hangs)
    // takes no more than its share while others wait.
    const size_t workers = std::max<size_t>(1, std::min<size_t>(s_.opt.jobs, queue.size()));
    const unsigned jobs = s_.opt.jobs;
    int pool[2];
    // Close-on-exec lets the forked workers keep both ends while programs they execute do not
    // inherit them.
    if (::pipe2(pool, O_CLOEXEC) != 0) {
      error(std::string("grade: cannot make the pool of jobs: ") + std::strerror(errno));
      return SIGTERM;
    }
    const Fd pool_read(pool[0]), pool_write(pool[1]);
    ::fcntl(pool[1], F_SETFL, O_NONBLOCK);
    for (unsigned k = 0; k < std::min(jobs, 65536u); ++k) {
      // Nobody reads the pipe yet, so a blocking write to a full one would hang here. The write
      // end is non-blocking, so the write fails instead and the pool holds the bytes that fitted.
      if (::write(pool[1], "t", 1) != 1) break;
    }
    s_.token_read = pool[0];
    s_.token_write = pool[1];
    std::map<pid_t, size_t> running;
    size_t next = 0, done = 0;
    const double start = now_seconds();
    const bool progress = ::isatty(2) != 0;
    double shown = 0;
    int sig = 0;
    // Text still buffered at the fork would be copied into each child and printed again by the
    // child's own flush.
    std::fflush(nullptr);
    while (next < queue.size() || !running.empty()) {
      while (sig == 0 && next < queue.size() && running.size() < workers) {
        const size_t i = queue[next++];
        const pid_t pid = ::fork();
        if (pid == 0) {
          int status;
          // The child's memory is its own, so nothing it sets reaches the parent. The result
          // travels through the state file in the output directory and the exit status.
          status = grade_submission(s_, names[i], hashes[i], jobs);
          // _exit skips the stdio flush, and also the exit handlers and destructors that belong to
          // the parent, so the flush is done by hand.
          std::fflush(nullptr);
          ::_exit(status);
        }
        if (pid < 0) {
          file_error("grade: cannot start a worker for", names[i], errno);
          continue;
        }
        running[pid] = i;
      }
      int st = 0;
      // Does not wait, so that the loop can also check for signals and refresh the progress line;
      // when no child has ended it sleeps 10 ms.
      const pid_t pid = ::waitpid(-1, &st, WNOHANG);
      if (pid > 0 && running.count(pid) != 0) {
        const size_t i = running[pid];
        running.erase(pid);
        ++done;
        if (WIFEXITED(st) && WEXITSTATUS(st) == kStatusOk) {
          // Looked up with the hash computed before grading. If no row comes back, the submission
          // is reported below in spite of the worker's good status.
          rows[i] = read_state(s_.out + "/" + names[i], hashes[i]);
        }
        // No message for a worker whose status is above 128, the form run() itself uses for a
        // signal, nor for any once sig is set.
        if (!rows[i] && sig == 0 && !(WIFEXITED(st) && WEXITSTATUS(st) > 128)) {
          error("grade: " + escaped(names[i]) + " could not be graded");
        }
      } else if (pid <= 0) {
        if (sig == 0 && pending_interrupt() != 0) {
          sig = pending_interrupt();
          // Sent once, as sig is no longer 0 afterwards; that also keeps the loop above from
          // starting new workers.
          for (const auto& [p, i] : running) ::kill(p, SIGTERM);
        }
        ::usleep(10000);
      }
      const double now = now_seconds();
      // At most two updates a second, plus one when everything has finished, so the last line
      // shows the final count.
      if (progress && (now - shown >= 0.5 || (next == queue.size() && running.empty()))) {
        shown = now;
        const double elapsed = std::max(now - start, 1e-3);
        const double rate = static_cast<double>(done * s_.files.size()) / elapsed;
        // The average time per finished submission times those left: 4 of 10 done in 20 seconds
        // gives 5 each, so 30 seconds. With none done the division is avoided and the line shows a
        // question mark.
        const double left = done == 0 ? 0 : elapsed / static_cast<double>(done) *
                                                 static_cast<double>(queue.size() - done);
        char line[160];
        std::snprintf(line, sizeof line, "\rgrade: %zu of %zu submissions, %.0f files/s, %s%.0f s left ",
                      done, queue.size(), rate, done == 0 ? "? " : "", left);
        std::fputs(line, stderr);
      }
    }
    if (progress) std::fputs("\n", stderr);
    return sig;
  }

  // gradebook.csv and gradebook.json of every submission with a row, each
  // written beside its place and renamed there.
  bool write_gradebook(const std::vector<std::string>& names,
                       const std::vector<std::optional<Row>>& rows,
                       const std::vector<bool>& skipped) {
    std::string csv = kCsvHead, json = "{\"submissions\": [";
    bool first = true;
    for (size_t i = 0; i < names.size(); ++i) {
      if (!rows[i]) continue;
      csv += rows[i]->csv();
      json += std::string(first ? "\n  " : ",\n  ") + rows[i]->json(skipped[i]);
      first = false;
    }
    // Without any row the array closes at once as [], otherwise the bracket goes on a line of its
    // own.
    json += std::string(first ? "" : "\n") + "], \"sandboxed\": " +
            (s_.opt.limits.sandbox ? "true" : "false") + "}\n";
    // The JSON is not attempted when the CSV fails, so its earlier version then stays in place.
    return replace_file("gradebook.csv", csv) && replace_file("gradebook.json", json);
  }

  bool replace_file(const std::string& name, const std::string& content) {
    const std::string path = s_.out + "/" + name;
    // The temporary file sits in the same directory because rename works only within one file
    // system, where it replaces the target in one step: a reader sees the old file or the new,
    // never half of one.
    std::string tmp = s_.out + "/." + name + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
      file_error("grade: cannot create", path, errno);
      return false;
    }
    // mkstemp creates the file readable by its owner only; 0644 lets others read the gradebook.
    const bool ok = write_all(fd, content) && ::fchmod(fd, 0644) == 0;
    // close comes first in the condition so that it runs whatever happened before, and rename is
    // reached only when writing, mode and close all succeeded.
    if (::close(fd) != 0 || !ok || ::rename(tmp.c_str(), path.c_str()) != 0) {
      file_error("grade: cannot write", path, errno);
      ::unlink(tmp.c_str());
      return false;
    }
    return true;
  }
};

}  // namespace

int run_grade(const std::vector<std::string_view>& args) {
  GradeArgs given;
  std::vector<std::string_view> operands;
  const CommandLine cl = grade_command_line(given);
  const int early = scan_run_options(args, cl, given.opt, operands);
  // A value of 0 or more is a final exit status; a negative one means carry on.
  if (early >= 0) return early;
  const std::string usage = usage_text(cl);
  Settings s;
  s.opt = given.opt;
  s.again = given.again;
  if (operands.size() < 2) {
    return usage_error(operands.empty() ? "grade: needs SUBMISSIONS_DIR and REQUEST_FILE"
                                        : "grade: needs at least one REQUEST_FILE",
                       usage.c_str());
  }
  if (given.program) {
    s.program = std::string(*given.program);
    // Only a bare name passes: "run" is accepted, "bin/run" and "../run" are not, and "." and ".."
    // would name directories.
    if (s.program.empty() || s.program.find('/') != std::string::npos || s.program == "." ||
        s.program == "..") {
      return usage_error("grade: --program needs a file name in the submission, not " +
                             quoted(s.program),
                         usage.c_str());
    }
  }
  if (given.build) s.build = std::string(*given.build);
  if (given.points) s.points_path = std::string(*given.points);
  if (given.out) s.out = std::string(*given.out);
  // An empty directory would turn the path built in replace_file into "/gradebook.csv", at the
  // root of the file system.
  if (s.out.empty()) return usage_error("grade: --out needs a directory", usage.c_str());
  s.build_timeout = given.build_timeout;
  s.hunt = given.hunt;
  s.subs_dir = std::string(operands[0]);
  for (size_t i = 1; i < operands.size(); ++i) s.files.emplace_back(operands[i]);
  return Grade(s).run();
}

// A const object at namespace scope is private to its source file by default; extern makes it
// visible to the rest of the program.
extern const Subcommand kGradeCommand{
    "grade", grade_unbound,
    "grade a class: each submission compared with ptsim, scored by points,\n"
    "with a gradebook, feedback and Gradescope's results.json",
    10, run_grade};

}  // namespace ptsim::inspect
