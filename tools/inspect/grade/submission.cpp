// One submission of grade's: its build, its trials through compare's runner
// and judge, its score, and what is written up for the grader and for the
// student (feedback, report, JUnit, results.json).
#include "grade/grade.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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
#include "run/kept_sandbox.h"
#include "run/runner.h"
#include "driver/driver.h"
#include "judge/gradescope.h"
#include "replay/entries.h"
#include "view/candidate.h"

namespace ptsim::inspect {

namespace {

// The most of a build's output the report keeps, and the lines of it a
// failing build's feedback shows.
constexpr size_t kBuildLogBytes = 1 << 20;
constexpr size_t kBuildLogLines = 40;
// The most of a student's feedback.
constexpr size_t kFeedbackBytes = 64 * 1024;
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
          // A damaged file is no state, never an exception.
          unsigned code = 0;
          if (i + 4 >= line.size() ||
              std::from_chars(line.data() + i + 1, line.data() + i + 5, code, 16).ptr !=
                  line.data() + i + 5) {
            return false;
          }
          c = static_cast<char>(code);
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

}  // namespace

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


namespace {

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
    if (s_.opt.limits.sandbox) return build_in_sandbox(copy, log, interrupted);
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
    read_build_log(log);
    build_words_ = status_words(e, s_.build_timeout);
    const bool ok = !e.timed_out && e.interrupted == 0 && WIFEXITED(e.status) &&
                    WEXITSTATUS(e.status) == 0;
    row_.build = ok ? "ok" : e.timed_out ? "timeout" : "failed";
    return ok ? copy : "";
  }

  // --build under --sandbox: in a sandbox of its own, the copy its
  // writable working directory, no network, the limits of the candidate's
  // runs but its own time.
  std::string build_in_sandbox(const std::string& copy, const Fd& log, int& interrupted) {
    Limits limits = s_.opt.limits;
    limits.timeout = s_.build_timeout;
    Fd report;
    std::string why;
    const pid_t pid = start_in_sandbox(copy, *s_.build, limits, log.get(), report, why);
    if (pid < 0) {
      row_.build = "failed";
      build_words_ = why;
      return "";
    }
    // The launcher keeps the build's time; this is for one that does not end.
    const Ended e = wait_bounded(pid, s_.build_timeout + 2);
    interrupted = e.interrupted;
    read_build_log(log);
    launch::Report r;
    const bool reported = ::read(report.get(), &r, sizeof r) == sizeof r;
    const bool timed_out = e.timed_out || (reported && r.kind == launch::timed_out);
    const bool ok = reported && e.interrupted == 0 && r.kind == launch::exited && r.code == 0;
    if (timed_out) {
      build_words_ = "ran past --build-timeout (" + points_text(s_.build_timeout) + " s)";
    } else if (e.interrupted != 0) {
      build_words_ = "interrupted";
    } else if (!reported) {
      build_words_ = "ended without a report from its sandbox";
    } else if (r.kind == launch::setup_failed) {
      r.why[sizeof r.why - 1] = '\0';
      build_words_ = std::string("could not be run in the sandbox: ") + r.why + ": " +
                     std::strerror(r.code);
    } else if (r.limit == launch::memory) {
      build_words_ = "exceeded --memory " + std::to_string(limits.memory_mib) + " MiB";
    } else if (r.kind == launch::signaled) {
      build_words_ = "killed by signal " + std::to_string(r.code);
    } else if (r.kind == launch::not_started) {
      build_words_ = std::string("cannot start: ") + std::strerror(r.code);
    } else {
      build_words_ = "exit status " + std::to_string(r.code);
    }
    row_.build = ok ? "ok" : timed_out ? "timeout" : "failed";
    return ok ? copy : "";
  }

  // The build's log, cut at its bound, kept for the report and feedback.
  void read_build_log(const Fd& log) {
    const int fd = ::open(fd_path(log.get()).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::string text;
    read_all(fd, text);
    ::close(fd);
    if (text.size() > kBuildLogBytes) {
      text = text.substr(0, kBuildLogBytes) + "\n... (the log is cut at 1 MiB)\n";
    }
    build_log_ = printable(text);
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
      runner.share_jobs(s_.token_read, s_.token_write);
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
        ran ? counts_line(s_.files.size(), row_.counts, s_.opt.limits.sandbox)
            : std::to_string(s_.files.size()) + " files: not run: " + cannot + "\n";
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
};

}  // namespace

int grade_submission(const Settings& s, const std::string& name, const std::string& hash,
                     unsigned jobs) {
  Submission sub(s, name, hash, jobs);
  return sub.run();
}

}  // namespace ptsim::inspect
