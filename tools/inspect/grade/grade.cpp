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

void ChangeHash::add(std::string_view bytes) {
  for (const char c : bytes) {
    const auto u = static_cast<unsigned char>(c);
    a_ = (a_ ^ u) * 1099511628211ull;
    b_ = (b_ ^ u) * 1099511628211ull;
  }
}

void ChangeHash::field(std::string_view bytes) {
  add(std::to_string(bytes.size()) + ":");
  add(bytes);
}

std::string ChangeHash::hex() const {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(a_),
                static_cast<unsigned long long>(b_));
  return buf;
}

namespace {

bool hash_entry(const std::string& path, const std::string& rel, ChangeHash& h) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return false;
  h.field(rel);
  h.field(std::to_string(st.st_mode & 07777));
  if (S_ISLNK(st.st_mode)) {
    char target[4096];
    const ssize_t n = ::readlink(path.c_str(), target, sizeof target);
    if (n < 0) return false;
    h.field("link");
    h.field(std::string_view(target, static_cast<size_t>(n)));
    return true;
  }
  if (S_ISREG(st.st_mode)) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    std::string bytes;
    const bool ok = fd >= 0 && read_all(fd, bytes);
    if (fd >= 0) ::close(fd);
    h.field("file");
    h.field(bytes);
    return ok;
  }
  if (!S_ISDIR(st.st_mode)) {
    h.field("other");
    return true;
  }
  h.field("dir");
  DIR* d = ::opendir(path.c_str());
  if (d == nullptr) return false;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) {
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
  std::free(real);
  return hash_entry(root, "", h);
}

std::string csv_field(std::string_view s) {
  if (s.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(s);
  std::string out = "\"";
  for (const char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

namespace {

constexpr char kGradeSynopsis[] =
    "grade [OPTIONS] SUBMISSIONS_DIR REQUEST_FILE...\n";
constexpr const char* kGradeUsage =
    "Usage: ptsim-inspect grade [--jobs N] [--timeout SECONDS] [--memory MIB] [--max-procs N]\n"
    "                           [--disk MIB] [--sandbox] [--program NAME] [--build COMMAND]\n"
    "                           [--build-timeout SECONDS] [--points FILE] [--out DIR]\n"
    "                           [--hunt SECONDS] [--strict] [--again]\n"
    "                           SUBMISSIONS_DIR REQUEST_FILE...\n";

// What --help prints after the usage.
constexpr const char* kGradeHelp =
    "\n"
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
    "unchanged (unless --again) and keeps its row.\n"
    "\n"
    "Options:\n"
    "  --jobs N           trials at a time in all, shared among the submissions\n"
    "                     graded at once (default: the number of CPUs)\n"
    "%s"
    "  --program NAME     the submission's program (default run)\n"
    "  --build COMMAND    run COMMAND with /bin/sh in a private copy of each\n"
    "                     submission first; its output goes to the report and its\n"
    "                     last lines, when it fails, to the feedback.  It runs\n"
    "                     outside the sandbox, with only PATH, HOME (the copy) and\n"
    "                     LANG in its environment; its process group is killed\n"
    "                     when it ends\n"
    "  --build-timeout SECONDS  kill a build after SECONDS (default 300)\n"
    "  --points FILE      lines POINTS VISIBILITY REQUEST_FILE (visibility visible,\n"
    "                     hidden, after_due_date or after_published); a file no\n"
    "                     line names: 1 point, visible.  Only visible files are\n"
    "                     shown in the feedback\n"
    "  --out DIR          where the gradebook and the submissions' files go\n"
    "                     (default grades)\n"
    "  --hunt SECONDS     after grading, hunt each failing submission for SECONDS\n"
    "                     (as 'ptsim-inspect hunt' does) and add the groups it\n"
    "                     finds to its feedback; never to the score\n"
    "  --strict           count undefined input as a difference\n"
    "  --again            grade every submission, also those unchanged\n"
    "  --help             print this help\n"
    "\n"
    "On a terminal, a progress line (submissions done, files a second, time\n"
    "left) goes to standard error.  Ctrl-C (SIGINT, SIGTERM, SIGHUP) stops the\n"
    "submissions still being graded, keeps every one finished (and the gradebook\n"
    "of those) and leaves nothing in TMPDIR.\n"
    "\n"
    "Exit status: 0 every submission graded (whatever its score), 2 bad usage,\n"
    "an unreadable request or points file, or a submission that could not be\n"
    "graded; 128 + N after signal N.\n";

// The most of a build's output the report keeps, and the lines of it a
// failing build's feedback shows.
constexpr size_t kBuildLogBytes = 1 << 20;
constexpr size_t kBuildLogLines = 40;
// The most of a student's feedback.
constexpr size_t kFeedbackBytes = 64 * 1024;
// What a submission's directory holds besides its files: the state that
// lets a later run skip it.
constexpr const char* kStateFile = ".grade-state";
constexpr const char* kStateHead = "ptsim-inspect grade state 1";

struct Settings {
  RunOptions opt;
  std::string program = "run";
  std::optional<std::string> build;
  double build_timeout = 300;
  std::string points_path;
  std::string out = "grades";
  double hunt = 0;
  bool again = false;
  std::string subs_dir;
  std::vector<std::string> files;     // the request files as given
  std::vector<std::string> contents;  // ... and their bytes, read once
  std::vector<Points> points;
  std::string self;       // this program, for hunt
  std::string tmp_root;   // the private copies of submissions for --build
  std::string suite_hash; // the request files, points and everything else that decides a score
};

// One submission's row of the gradebook.
struct Row {
  std::string name;
  double score = 0, max_score = 0;
  size_t counts[Verdict::kKinds] = {};
  std::string build = "none";
  double seconds = 0;
  std::string files_json = "[]";  // each file's verdict, points and run

  std::string csv() const {
    return csv_field(name) + "," + points_text(score) + "," + points_text(max_score) + "," +
           std::to_string(counts[Verdict::same]) + "," + std::to_string(counts[Verdict::differ]) +
           "," + std::to_string(counts[Verdict::failed]) + "," +
           std::to_string(counts[Verdict::undefined]) + "," + csv_field(build) + "," +
           seconds_text() + "\n";
  }
  std::string json(bool skipped) const {
    JsonObject o;
    o.text("submission", name)
        .raw("score", points_text(score))
        .raw("max_score", points_text(max_score))
        .number("same", uint64_t{counts[Verdict::same]})
        .number("differ", uint64_t{counts[Verdict::differ]})
        .number("failed", uint64_t{counts[Verdict::failed]})
        .number("undefined", uint64_t{counts[Verdict::undefined]})
        .text("build", build)
        .raw("seconds", seconds_text())
        .boolean("skipped", skipped)
        .raw("files", files_json);
    return o.str();
  }
  std::string seconds_text() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", seconds);
    return buf;
  }
  // The state file's lines after the head and the hash: the row's fields.
  std::string state() const {
    std::string s = json_string(name) + "\n" + points_text(score) + " " + points_text(max_score);
    for (const size_t c : counts) s += " " + std::to_string(c);
    return s + " " + seconds_text() + "\n" + json_string(build) + "\n" + files_json + "\n";
  }
};

constexpr const char* kCsvHead =
    "submission,score,max_score,same,differ,failed,undefined,build,seconds\n";

// A JSON string literal as json_string writes it, read back; false when
// line is none.
bool unjson(const std::string& line, std::string& out) {
  if (line.size() < 2 || line.front() != '"' || line.back() != '"') return false;
  out.clear();
  for (size_t i = 1; i + 1 < line.size(); ++i) {
    char c = line[i];
    if (c == '\\') {
      if (++i + 1 >= line.size()) return false;
      switch (line[i]) {
        case 'n': c = '\n'; break;
        case 'r': c = '\r'; break;
        case 't': c = '\t'; break;
        case 'u': {
          if (i + 4 >= line.size()) return false;
          c = static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
          i += 4;
          break;
        }
        default: c = line[i];
      }
    }
    out += c;
  }
  return true;
}

// The row kept in a submission's state file when its hash is `hash`.
std::optional<Row> read_state(const std::string& dir, const std::string& hash) {
  const int fd = ::open((dir + "/" + kStateFile).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  const bool ok = read_all(fd, text);
  ::close(fd);
  if (!ok) return std::nullopt;
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) {
    lines.push_back(text.substr(at, nl - at));
  }
  if (lines.size() != 6 || lines[0] != kStateHead || lines[1] != hash) return std::nullopt;
  Row r;
  if (!unjson(lines[2], r.name) || !unjson(lines[4], r.build)) return std::nullopt;
  unsigned long long c[Verdict::kKinds];
  if (std::sscanf(lines[3].c_str(), "%lf %lf %llu %llu %llu %llu %lf", &r.score, &r.max_score,
                  &c[0], &c[1], &c[2], &c[3], &r.seconds) != 7) {
    return std::nullopt;
  }
  for (int k = 0; k < Verdict::kKinds; ++k) r.counts[k] = c[k];
  r.files_json = lines[5];
  return r;
}

// Restores, in a child about to run another program, what ptsim-inspect
// changed for itself: the default actions of the signals it takes, no
// blocked signal.
void reset_signals_for_exec() {
  for (const int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD}) std::signal(sig, SIG_DFL);
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

// How a child run by run_bounded ended.
struct Ended {
  bool timed_out = false;
  int interrupted = 0;  // the signal that stopped it
  int status = 0;       // waitpid's status
};

// Waits for pid (a process group of its own) until it ends, `seconds` pass
// or an interrupt is noted; then kills its process group.
Ended wait_bounded(pid_t pid, double seconds) {
  Ended e;
  const double until = now_seconds() + seconds;
  for (;;) {
    const pid_t r = ::waitpid(pid, &e.status, WNOHANG);
    if (r == pid || (r < 0 && errno != EINTR)) break;
    e.interrupted = pending_interrupt();
    e.timed_out = now_seconds() >= until;
    if (e.interrupted != 0 || e.timed_out) {
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &e.status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    ::usleep(10000);
  }
  ::kill(-pid, SIGKILL);  // whatever it left behind in its group
  return e;
}

// "exit status 2", "killed by signal 9", ...
std::string status_words(const Ended& e, double seconds) {
  if (e.timed_out) return "ran past --build-timeout (" + points_text(seconds) + " s)";
  if (e.interrupted != 0) return "interrupted";
  if (WIFSIGNALED(e.status)) return "killed by signal " + std::to_string(WTERMSIG(e.status));
  return "exit status " + std::to_string(WEXITSTATUS(e.status));
}

// The last `lines` lines of text.
std::string last_lines(const std::string& text, size_t lines) {
  size_t at = text.size();
  if (at > 0 && text[at - 1] == '\n') --at;
  for (size_t n = 0; n < lines && at > 0; ++n) {
    const size_t nl = text.rfind('\n', at - 1);
    if (nl == std::string::npos) return text;
    at = nl;
  }
  return at == 0 ? text : text.substr(at + 1);
}

// Text of a student's or a build's that goes in a report: each line as it
// is but for bytes outside printable ASCII and tab, as \xNN.
std::string printable(const std::string& s) {
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\n' || c == '\t' || (c >= 0x20 && c < 0x7f)) {
      out += ch;
    } else {
      append_byte_escape(out, c);
    }
  }
  if (!out.empty() && out.back() != '\n') out += '\n';
  return out;
}

// The line of a run's record in a report: "  run: wall_seconds 0.004, ...".
std::string record_line(const RunRecord& r) {
  if (!r.ran) return "  run: not started\n";
  std::string s = "  run:";
  const std::vector<RecordField> fields = record_fields(r);
  for (size_t i = 0; i < fields.size(); ++i) {
    s += std::string(i == 0 ? " " : ", ") + fields[i].name + " " + fields[i].value;
  }
  return s + "\n";
}

// Writes `files` (name, content) into the directory dir (shown as shown).
bool write_files(const std::string& dir, const std::string& shown,
                 const std::vector<std::pair<std::string, std::string>>& files) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    file_error("grade: cannot open", dir, errno);
    return false;
  }
  bool ok = true;
  for (const auto& [name, content] : files) {
    if (ok) ok = write_new(fd, shown, name, -1, content, "grade");
  }
  ::close(fd);
  return ok;
}

// One submission, graded in a process of its own.
class Submission {
 public:
  Submission(const Settings& s, std::string name, std::string hash, unsigned jobs)
      : s_(s), name_(std::move(name)), hash_(std::move(hash)), jobs_(jobs),
        final_(s.out + "/" + name_) {}

  // Grades it and puts its directory in place.  Returns 0, 128 + a signal
  // when interrupted (nothing put in place) or kStatusTrouble.
  int run() {
    const double start = now_seconds();
    fresh_ = s_.out + "/." + name_ + ".XXXXXX";
    if (::mkdtemp(fresh_.data()) == nullptr) {
      file_error("grade: cannot create directory", s_.out, errno);
      return kStatusTrouble;
    }
    // mkdtemp's 0700 made the mode a new directory gets.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::chmod(fresh_.c_str(), 0777 & ~mask);
    const int status = grade(start);
    if (status != kStatusOk) {
      remove_tree(fresh_);
      return status;
    }
    return install_directory(fresh_, final_, true, "grade") ? kStatusOk : kStatusTrouble;
  }

 private:
  const Settings& s_;
  std::string name_;
  std::string hash_;  // what the state file records
  unsigned jobs_;
  std::string final_, fresh_;
  Row row_;
  std::string build_log_, build_words_;

  // Runs --build in a private copy of the submission; the copy's directory,
  // or "" when the build failed (build_ and its log say why).  interrupted
  // is set when a signal stopped it.
  std::string build(int& interrupted) {
    const std::string copy = s_.tmp_root + "/" + name_;
    const std::string src = s_.subs_dir + "/" + name_;
    // cp -R -P: links copied as links, never followed.
    pid_t pid = ::fork();
    if (pid == 0) {
      reset_signals_for_exec();
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) ::dup2(null, 0);
      const std::string from = src + "/.";  // the directory's contents, also through a link
      ::execl("/bin/cp", "cp", "-R", "-P", "--preserve=mode,timestamps", "--", from.c_str(),
              copy.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    int st = 0;
    while (pid > 0 && ::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
    if (pid < 0 || !WIFEXITED(st) || WEXITSTATUS(st) != 0) {
      row_.build = "failed";
      build_words_ = "the submission could not be copied";
      return "";
    }
    Fd log = unnamed_file("build-log");
    const std::string path = std::string("PATH=") + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
    const std::string home = "HOME=" + copy;
    const std::string lang = std::string("LANG=") + (std::getenv("LANG") ? std::getenv("LANG") : "C");
    pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      reset_signals_for_exec();
      const int null = ::open("/dev/null", O_RDONLY);
      if (null >= 0) ::dup2(null, 0);
      ::dup2(log.get(), 1);
      ::dup2(log.get(), 2);
      const rlimit fsize{256u << 20, 256u << 20};  // a build that floods its log stops
      ::setrlimit(RLIMIT_FSIZE, &fsize);
      if (::chdir(copy.c_str()) != 0) ::_exit(126);
      const char* const env[] = {path.c_str(), home.c_str(), lang.c_str(), nullptr};
      ::execle("/bin/sh", "sh", "-c", s_.build->c_str(), static_cast<char*>(nullptr), env);
      ::_exit(127);
    }
    if (pid < 0) {
      row_.build = "failed";
      build_words_ = std::string("cannot start: ") + std::strerror(errno);
      return "";
    }
    ::setpgid(pid, pid);
    const Ended e = wait_bounded(pid, s_.build_timeout);
    interrupted = e.interrupted;
    const int fd = ::open(fd_path(log.get()).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      std::string text;
      read_all(fd, text);
      ::close(fd);
      if (text.size() > kBuildLogBytes) {
        text = text.substr(0, kBuildLogBytes) + "\n... (the log is cut at 1 MiB)\n";
      }
      build_log_ = printable(text);
    }
    build_words_ = status_words(e, s_.build_timeout);
    const bool ok = !e.timed_out && e.interrupted == 0 && WIFEXITED(e.status) &&
                    WEXITSTATUS(e.status) == 0;
    row_.build = ok ? "ok" : e.timed_out ? "timeout" : "failed";
    return ok ? copy : "";
  }

  // The program at path, when it is an executable regular file.
  static bool runnable(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
  }

  // Hunts the program for --hunt seconds with `ptsim-inspect hunt`, its
  // groups kept in the submission's hunt/; its table, or "".
  std::string hunt(const std::string& program, int& interrupted) {
    const std::string dir = fresh_ + "/hunt";
    const Limits& l = s_.opt.limits;
    std::vector<std::string> args = {
        s_.self, "hunt", "--time", points_text(s_.hunt), "--reduce-time",
        points_text(std::min(s_.hunt, 60.0)), "--jobs", std::to_string(jobs_),
        "--timeout", points_text(l.timeout), "--memory", std::to_string(l.memory_mib),
        "--max-procs", std::to_string(l.max_procs), "--disk", std::to_string(l.disk_mib),
        "--dir", dir};
    if (l.sandbox) args.push_back("--sandbox");
    args.push_back("--");
    args.push_back(program);
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    Fd out = unnamed_file("hunt-table");
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      reset_signals_for_exec();
      const int null = ::open("/dev/null", O_RDWR);
      if (null >= 0) {
        ::dup2(null, 0);
        ::dup2(null, 2);
      }
      ::dup2(out.get(), 1);
      ::execv(s_.self.c_str(), argv.data());
      ::_exit(127);
    }
    if (pid < 0) return "";
    ::setpgid(pid, pid);
    // Its own --time, plus room for the reduction under way and its summary.
    const Ended e = wait_bounded(pid, s_.hunt + std::min(s_.hunt, 60.0) + 30);
    interrupted = e.interrupted;
    std::string table;
    const int fd = ::open(fd_path(out.get()).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
      read_all(fd, table);
      ::close(fd);
    }
    // The paths as they will be once the directory is in place.
    for (size_t at; (at = table.find(fresh_)) != std::string::npos;) {
      table.replace(at, fresh_.size(), final_);
    }
    return printable(table);
  }

  int grade(double start) {
    const std::string src = s_.subs_dir + "/" + name_;
    std::string dir = src;
    int interrupted = 0;
    if (s_.build) {
      dir = build(interrupted);
      if (interrupted != 0) return 128 + interrupted;
    }
    const std::string program = dir + "/" + s_.program;
    std::string cannot;  // why the program was not run
    if (s_.build && dir.empty()) {
      cannot = "the build failed: " + build_words_;
    } else if (!runnable(program)) {
      row_.build = "no program";
      cannot = "no program " + escaped(s_.program) + " that can be run" +
               (s_.build ? " after the build" : "");
    }
    std::vector<Trial> trials(s_.files.size());
    std::vector<Verdict> verdicts(s_.files.size());
    if (cannot.empty()) {
      for (size_t i = 0; i < trials.size(); ++i) trials[i].content = s_.contents[i];
      const std::string exec_path = resolve_candidate("grade", program);
      Runner runner(program, exec_path, jobs_, s_.opt.limits);
      if (exec_path.empty() || !runner.prepare("grade")) {
        row_.build = "cannot run";
        cannot = "the program " + escaped(s_.program) +
                 " cannot be run (neither a program for this machine nor a script starting with #!)";
      } else {
        std::string kept_trouble;
        const int sig = runner.run(trials, [&](size_t i) {
          Verdict v = judge(trials[i], s_.opt.limits, true);
          if (s_.opt.strict && v.kind == Verdict::undefined) v.kind = Verdict::differ;
          // Both sides' outputs of a failing visible file, for its page.
          if (!passes(v, s_.opt.strict) && s_.points[i].visibility == Visibility::visible) {
            if (::mkdir((fresh_ + "/kept").c_str(), 0777) != 0 && errno != EEXIST) return false;
            keep_trial(fresh_ + "/kept", kept_dir_name(i, s_.files[i]), trials[i], "grade");
          }
          verdicts[i] = std::move(v);
          return true;
        });
        if (sig == Runner::kStopped) return kStatusTrouble;
        if (sig != 0) return 128 + sig;
      }
    }
    const bool ran = cannot.empty();
    // Scores and the per-file texts.
    std::vector<GradedTest> tests;
    std::string report, files_json = "[";
    JunitReport junit(name_);
    std::vector<std::string> shown_failures, hidden_failures;
    for (size_t i = 0; i < s_.files.size(); ++i) {
      const std::string& file = s_.files[i];
      const Points& p = s_.points[i];
      const Verdict& v = verdicts[i];
      const bool pass = ran && passes(v, s_.opt.strict);
      row_.max_score += p.points;
      if (pass) row_.score += p.points;
      std::string output;
      if (ran) {
        ++row_.counts[v.kind];
        output = first_difference_text(file, v);
        junit.add(file, v, trials[i].seconds);
        report += verdict_text(file, v) + record_line(v.run);
      } else {
        output = escaped(file) + ": not run: " + cannot + "\n";
        report += output;
      }
      report += "  points: " + points_text(pass ? p.points : 0) + " of " + points_text(p.points) +
                " (" + visibility_name(p.visibility) + ")\n";
      tests.push_back(GradedTest{file, pass ? p.points : 0, p.points, pass, output, p.visibility});
      JsonObject o;
      o.text("file", file)
          .text("verdict", ran ? verdict_kind_name(v.kind) : "not run")
          .raw("score", points_text(pass ? p.points : 0))
          .raw("max_score", points_text(p.points))
          .text("visibility", visibility_name(p.visibility))
          .raw("run", run_json(v.run));
      files_json += (i == 0 ? "" : ", ") + o.str();
      if (ran && !pass) {
        if (p.visibility == Visibility::visible) {
          std::string text = output;
          const std::string kept = final_ + "/kept/" + kept_dir_name(i, file);
          if (v.kind == Verdict::differ) {
            text += "  open the page at it: " + candidate_page_command(kept, file) + "\n";
          }
          shown_failures.push_back(text);
        } else {
          hidden_failures.push_back(escaped(file));
        }
      }
    }
    row_.files_json = files_json + "]";
    const std::string summary =
        std::to_string(s_.files.size()) + " files: " +
        (ran ? std::to_string(row_.counts[Verdict::same]) + " same, " +
                   std::to_string(row_.counts[Verdict::differ]) + " differ, " +
                   (row_.counts[Verdict::undefined] != 0
                        ? std::to_string(row_.counts[Verdict::undefined]) + " undefined input, "
                        : "") +
                   std::to_string(row_.counts[Verdict::failed]) + " failed, " +
                   (s_.opt.limits.sandbox ? "sandboxed" : "not sandboxed")
             : "not run: " + cannot) +
        "\n";
    const std::string score_line =
        escaped(name_) + ": score " + points_text(row_.score) + " of " + points_text(row_.max_score) + "\n";

    // Hunting adds to the feedback, never to the score.
    std::string hunt_table;
    if (ran && s_.hunt > 0 && row_.score < row_.max_score) {
      hunt_table = hunt(program, interrupted);
      if (interrupted != 0) return 128 + interrupted;
    }

    // The feedback, in the order a student reads it, cut at 64 KiB.
    std::string feedback = score_line + summary;
    if (s_.build) {
      feedback += "build: " + row_.build + (row_.build == "ok" ? "" : " (" + build_words_ + ")") + "\n";
      if (row_.build != "ok" && !build_log_.empty()) {
        feedback += "the build's last lines:\n" + last_lines(build_log_, kBuildLogLines);
      }
    }
    if (!hidden_failures.empty()) {
      feedback += "failing files not shown (" + std::to_string(hidden_failures.size()) + "):";
      for (const std::string& f : hidden_failures) feedback += " " + f;
      feedback += "\n";
    }
    for (const std::string& f : shown_failures) feedback += "\n" + f;
    if (!hunt_table.empty()) {
      feedback += "\nfaults found by hunting for " + points_text(s_.hunt) +
                  " s on generated files (not scored):\n" + hunt_table;
    }
    if (feedback.size() > kFeedbackBytes) {
      const std::string note = "... (the feedback is cut at 64 KiB)\n";
      const size_t nl = feedback.rfind('\n', kFeedbackBytes - note.size() - 1);
      feedback = feedback.substr(0, nl == std::string::npos ? 0 : nl + 1) + note;
    }

    row_.name = name_;
    row_.seconds = now_seconds() - start;
    std::string full = score_line + "program: " + escaped(program) + "\n";
    if (s_.build) {
      full += "build: " + quoted(*s_.build) + ": " + row_.build + " (" + build_words_ + ")\n" +
              build_log_;
    }
    full += report + summary;
    if (!hunt_table.empty()) full += "\nhunt, " + points_text(s_.hunt) + " s:\n" + hunt_table;
    const std::string state = std::string(kStateHead) + "\n" + hash_ + "\n" + row_.state();
    return write_files(fresh_, final_,
                       {{"results.json", results_json(tests, row_.seconds, feedback)},
                        {"junit.xml", ran ? junit.document(row_.seconds) : JunitReport(name_).document(0)},
                        {"feedback.txt", feedback},
                        {"report.txt", full},
                        {kStateFile, state}})
               ? kStatusOk
               : kStatusTrouble;
  }

  static const char* verdict_kind_name(Verdict::Kind k) {
    static const char* const kNames[Verdict::kKinds] = {"same", "differ", "failed", "undefined"};
    return kNames[k];
  }
};

// The whole class: which submissions to grade, the workers that grade
// them, the gradebook.
class Grade {
 public:
  explicit Grade(Settings& s) : s_(s) {}

  int run() {
    if (!read_inputs()) return kStatusTrouble;
    std::vector<std::string> names;
    if (!list_submissions(names) || !make_out()) return kStatusTrouble;
    // Each submission's hash: the suite's and its own files.
    std::vector<std::string> hashes(names.size());
    std::vector<std::optional<Row>> rows(names.size());
    std::vector<bool> skipped(names.size(), false);
    std::vector<size_t> queue;
    for (size_t i = 0; i < names.size(); ++i) {
      ChangeHash h;
      h.field(s_.suite_hash);
      if (!hash_tree(s_.subs_dir + "/" + names[i], h)) h.field("unreadable");
      hashes[i] = h.hex();
      if (!s_.again) rows[i] = read_state(s_.out + "/" + names[i], hashes[i]);
      if (rows[i]) {
        skipped[i] = true;
      } else {
        queue.push_back(i);
      }
    }
    const InterruptScope stop_cleanly;
    if (s_.build && !queue.empty()) {
      s_.tmp_root = make_tmp_root();
      if (s_.tmp_root.empty()) return kStatusTrouble;
    }
    const int sig = grade_all(names, hashes, queue, rows);
    if (!s_.tmp_root.empty()) remove_tree(s_.tmp_root);
    const bool written = write_gradebook(names, rows, skipped);
    if (sig != 0) {
      error(std::string("grade: interrupted by signal ") + std::to_string(sig) +
            "; every submission finished is kept");
      return 128 + sig;
    }
    size_t graded = 0, skips = 0;
    for (size_t i = 0; i < names.size(); ++i) {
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
      h.field(s_.files[i]);
      h.field(s_.contents[i]);
      h.field(points_text(s_.points[i].points));
      h.field(visibility_name(s_.points[i].visibility));
    }
    const Limits& l = s_.opt.limits;
    h.field(s_.program);
    h.field(s_.build ? "build " + *s_.build : "no build");
    h.field(points_text(s_.build_timeout));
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
      if (::stat((s_.subs_dir + "/" + n).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        names.push_back(n);
      }
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    if (names.empty()) {
      error("grade: no submission (a directory) in " + escaped(s_.subs_dir));
      return false;
    }
    return true;
  }

  bool make_out() {
    struct stat st;
    if (::stat(s_.out.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return true;
      file_error("grade: --out", s_.out, ENOTDIR);
      return false;
    }
    if (::mkdir(s_.out.c_str(), 0777) != 0) {
      file_error("grade: --out: cannot create directory", s_.out, errno);
      return false;
    }
    return true;
  }

  static std::string make_tmp_root() {
    const char* tmp = std::getenv("TMPDIR");
    std::string root = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                       "/ptsim-grade.XXXXXX";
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
    const size_t workers = std::max<size_t>(1, std::min<size_t>(s_.opt.jobs, queue.size()));
    const unsigned jobs = std::max(1u, static_cast<unsigned>(s_.opt.jobs / workers));
    std::map<pid_t, size_t> running;
    size_t next = 0, done = 0;
    const double start = now_seconds();
    const bool progress = ::isatty(2) != 0;
    double shown = 0;
    int sig = 0;
    std::fflush(nullptr);
    while (next < queue.size() || !running.empty()) {
      while (sig == 0 && next < queue.size() && running.size() < workers) {
        const size_t i = queue[next++];
        const pid_t pid = ::fork();
        if (pid == 0) {
          int status;
          {
            Submission sub(s_, names[i], hashes[i], jobs);
            status = sub.run();
          }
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
      const pid_t pid = ::waitpid(-1, &st, WNOHANG);
      if (pid > 0 && running.count(pid) != 0) {
        const size_t i = running[pid];
        running.erase(pid);
        ++done;
        if (WIFEXITED(st) && WEXITSTATUS(st) == kStatusOk) {
          rows[i] = read_state(s_.out + "/" + names[i], hashes[i]);
        }
        if (!rows[i] && sig == 0 && !(WIFEXITED(st) && WEXITSTATUS(st) > 128)) {
          error("grade: " + escaped(names[i]) + " could not be graded");
        }
      } else if (pid <= 0) {
        if (sig == 0 && pending_interrupt() != 0) {
          sig = pending_interrupt();
          for (const auto& [p, i] : running) ::kill(p, SIGTERM);
        }
        ::usleep(10000);
      }
      const double now = now_seconds();
      if (progress && (now - shown >= 0.5 || (next == queue.size() && running.empty()))) {
        shown = now;
        const double elapsed = std::max(now - start, 1e-3);
        const double rate = static_cast<double>(done * s_.files.size()) / elapsed;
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
    json += std::string(first ? "" : "\n") + "], \"sandboxed\": " +
            (s_.opt.limits.sandbox ? "true" : "false") + "}\n";
    return replace_file("gradebook.csv", csv) && replace_file("gradebook.json", json);
  }

  bool replace_file(const std::string& name, const std::string& content) {
    const std::string path = s_.out + "/" + name;
    std::string tmp = s_.out + "/." + name + ".XXXXXX";
    const int fd = ::mkstemp(tmp.data());
    if (fd < 0) {
      file_error("grade: cannot create", path, errno);
      return false;
    }
    const bool ok = write_all(fd, content) && ::fchmod(fd, 0644) == 0;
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
  Settings s;
  std::vector<std::string_view> operands;
  std::optional<std::string_view> program, build, points, out;
  double build_timeout = 300, hunt = 0;
  static const std::string help = help_with_limits(kGradeUsage, kGradeHelp);
  const int early = scan_run_options(
      args, "grade", help.c_str(), kGradeUsage, 0, s.opt, operands,
      {value_option("--program", program), value_option("--build", build),
       seconds_option("--build-timeout", build_timeout), value_option("--points", points),
       value_option("--out", out), seconds_option("--hunt", hunt),
       flag_option("--strict", s.opt.strict), flag_option("--again", s.again)});
  if (early >= 0) return early;
  if (operands.size() < 2) {
    return usage_error(operands.empty() ? "grade: needs SUBMISSIONS_DIR and REQUEST_FILE"
                                        : "grade: needs at least one REQUEST_FILE",
                       kGradeUsage);
  }
  if (program) {
    s.program = std::string(*program);
    if (s.program.empty() || s.program.find('/') != std::string::npos || s.program == "." ||
        s.program == "..") {
      return usage_error("grade: --program needs a file name in the submission, not " +
                             quoted(s.program),
                         kGradeUsage);
    }
  }
  if (build) s.build = std::string(*build);
  if (points) s.points_path = std::string(*points);
  if (out) s.out = std::string(*out);
  if (s.out.empty()) return usage_error("grade: --out needs a directory", kGradeUsage);
  s.build_timeout = build_timeout;
  s.hunt = hunt;
  s.subs_dir = std::string(operands[0]);
  for (size_t i = 1; i < operands.size(); ++i) s.files.emplace_back(operands[i]);
  return Grade(s).run();
}

extern const Subcommand kGradeCommand{
    "grade", kGradeSynopsis, kGradeUsage,
    "grade a class: each submission compared with ptsim, scored by points,\n"
    "with a gradebook, feedback and Gradescope's results.json",
    10, run_grade};

}  // namespace ptsim::inspect
