// ptsim-inspect compare: runs another implementation and ptsim on request
// files and reports, per file, where their outputs first differ.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>

#include "inspect.h"
#include "driver/driver.h"
#include "outputs.h"
#include "run_options.h"

namespace ptsim::inspect {

namespace {

constexpr const char* kCompareHelp =
    "Usage: ptsim-inspect compare [--jobs N] [--timeout SECONDS] [--memory MIB] [--max-procs N]\n"
    "                             [--sandbox] [--keep DIR] [--json] CANDIDATE REQUEST_FILE...\n"
    "\n"
    "Runs CANDIDATE (an executable taking ptsim's two arguments, REQUEST_FILE and\n"
    "RESULT_FILE) and ptsim itself on each request file and compares their four\n"
    "outputs byte for byte: the exit status, the result file, the trace (standard\n"
    "output) and the diagnostics (standard error).  For each file it prints\n"
    "'same', or for each output that differs its first differing line on both\n"
    "sides with a few lines of context and the request line that wrote it; or\n"
    "'failed' when the candidate could not be started, was killed by a signal,\n"
    "ran past the timeout, exceeded --memory or changed its request file.  Each\n"
    "request file is read once; each side gets a copy of its own.  Reports come\n"
    "in the order of the arguments, then one line: N files: S same, D differ,\n"
    "F failed, and whether the runs were sandboxed.\n"
    "\n"
    "Options:\n"
    "  --jobs N           run N files at a time (default: the number of CPUs)\n"
    "%s"
    "  --keep DIR         keep both sides' outputs of every file that differs or\n"
    "                     fails in DIR/INDEX-NAME/ (expected.* and candidate.*),\n"
    "                     replacing an earlier run's directory of that name whole\n"
    "  --json             one JSON object per line for each file, then the summary\n"
    "  --help             print this help\n"
    "\n"
    "Exit status: 0 every file the same, 1 a file differs or failed, 2 bad usage\n"
    "(also a candidate that cannot be run, --sandbox without bwrap) or an\n"
    "unreadable request file.\n";

// The text of a side's status file: the exit status, or how it ended.
std::string status_text(const RunEnd& end) {
  switch (end.kind) {
    case RunEnd::exited: return std::to_string(end.code) + "\n";
    case RunEnd::signaled: return "signal " + std::to_string(end.code) + "\n";
    case RunEnd::timed_out: return "timeout\n";
    case RunEnd::not_started: return std::string("not started: ") + std::strerror(end.code) + "\n";
    case RunEnd::no_report: return "no report from the sandbox\n";
  }
  return "\n";
}

// Creates name in dir, new: an existing name is refused, never followed.
// Writes content, or what src reads (when src is not -1).  False after
// reporting.
bool write_new(int dir, const std::string& shown, const std::string& name, int src,
               std::string_view content) {
  const int out =
      ::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (out < 0) {
    file_error("--keep: cannot create", shown + "/" + name, errno);
    return false;
  }
  bool ok = true;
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
  if (::close(out) != 0) ok = false;
  if (!ok) file_error("--keep: cannot write", shown + "/" + name, errno);
  return ok;
}

// The last part of a path, for the name of its kept directory.
std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
  return b.empty() ? std::string("requests") : b;
}

struct Compare {
  RunOptions opt;
  std::vector<std::string> files;
  std::string exec_path;  // the candidate as run

  // Keeps a trial's eight files in opt.keep/INDEX-NAME: written into a
  // fresh directory beside it, which then takes the place of an earlier
  // run's directory of that name whole.
  void keep(size_t i, const Trial& t) {
    const std::string name = std::to_string(i + 1) + "-" + base_name(files[i]);
    const std::string dir = opt.keep + "/" + name;
    std::string fresh = opt.keep + "/." + name + ".XXXXXX";
    if (::mkdtemp(fresh.data()) == nullptr) {
      file_error("--keep: cannot create directory", dir, errno);
      return;
    }
    const int fd = ::open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = fd >= 0;
    for (const bool cand : {false, true}) {
      for (int o = 0; o < kOutputs && ok; ++o) {
        const Output out = static_cast<Output>(o);
        const std::string file = kept_file_name(cand, out);
        if (out == Output::status) {
          ok = write_new(fd, dir, file, -1, status_text(cand ? t.candidate : t.expected));
          continue;
        }
        const std::string src_path = t.output_path(cand, out);
        if (src_path.empty()) continue;  // a side that left no such file
        const int src = ::open(src_path.c_str(), O_RDONLY | O_CLOEXEC);
        ok = src >= 0 && write_new(fd, dir, file, src, "");
        if (src >= 0) ::close(src);
      }
    }
    if (fd >= 0) ::close(fd);
    struct stat st;
    const bool earlier = ::lstat(dir.c_str(), &st) == 0;
    if (ok && earlier && !S_ISDIR(st.st_mode)) {
      error("--keep: not replacing what is not a directory: " + escaped(dir));
      ok = false;
    }
    if (ok && earlier) {
      // The earlier directory swapped out in one step, then removed.
      if (::renameat2(AT_FDCWD, fresh.c_str(), AT_FDCWD, dir.c_str(), RENAME_EXCHANGE) != 0) {
        file_error("--keep: cannot replace", dir, errno);
      }
    } else if (ok && ::rename(fresh.c_str(), dir.c_str()) != 0) {
      file_error("--keep: cannot create directory", dir, errno);
    }
    remove_tree(fresh);  // the earlier directory, or what failed
  }

  // Opens every request file before anything runs; one that is not a
  // regular file (a pipe, /dev/stdin) is read now, once, into the private
  // copy its trial runs on.  The candidate and --keep DIR are checked too.
  // False after reporting.
  bool check_inputs(std::vector<Trial>& trials) {
    trials.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      const int fd = open_request_file(files[i].c_str());
      if (fd < 0) {
        file_error("cannot open request file", files[i], errno);
        return false;
      }
      struct stat st;
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        trials[i].path = files[i];
      } else {
        trials[i].request = private_copy(fd);
        if (!trials[i].request) {
          file_error("cannot read request file", files[i], errno);
          ::close(fd);
          return false;
        }
      }
      ::close(fd);
    }
    exec_path = resolve_candidate("compare", opt.candidate);
    if (exec_path.empty()) return false;
    if (opt.keep.empty()) return true;
    struct stat st;
    if (::stat(opt.keep.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return true;
      file_error("compare: --keep", opt.keep, ENOTDIR);
      return false;
    }
    if (::mkdir(opt.keep.c_str(), 0777) != 0) {
      file_error("compare: --keep: cannot create directory", opt.keep, errno);
      return false;
    }
    return true;
  }

  // N files: S same, D differ, F failed, sandboxed or not (or the same as
  // JSON).
  std::string summary(const size_t counts[3]) const {
    const std::string n = std::to_string(files.size());
    const std::string same = std::to_string(counts[Verdict::same]);
    const std::string differ = std::to_string(counts[Verdict::differ]);
    const std::string failed = std::to_string(counts[Verdict::failed]);
    if (opt.json) {
      return "{\"files\": " + n + ", \"same\": " + same + ", \"differ\": " + differ +
             ", \"failed\": " + failed +
             ", \"sandboxed\": " + (opt.limits.sandbox ? "true" : "false") + "}\n";
    }
    return n + " files: " + same + " same, " + differ + " differ, " + failed + " failed, " +
           (opt.limits.sandbox ? "sandboxed" : "not sandboxed") + "\n";
  }

  int run() {
    std::vector<Trial> trials;
    if (!check_inputs(trials)) return kStatusTrouble;
    Runner runner(opt.candidate, exec_path, opt.jobs, opt.limits);
    if (!runner.prepare("compare")) return kStatusTrouble;

    // Reports are made as files finish and printed in argument order.
    std::vector<std::optional<std::string>> reports(files.size());
    size_t printed = 0;
    size_t counts[3] = {0, 0, 0};
    const int sig = runner.run(trials, [&](size_t i) {
      const Verdict v = judge(trials[i], opt.limits, true);
      ++counts[v.kind];
      if (!opt.keep.empty() && v.kind != Verdict::same) keep(i, trials[i]);
      reports[i] = opt.json ? verdict_json(files[i], v) : verdict_text(files[i], v);
      for (; printed < reports.size() && reports[printed]; ++printed) {
        if (!emit(*reports[printed])) return false;
        reports[printed].reset();
      }
      return true;
    });
    if (sig == Runner::kStopped) return kStatusTrouble;
    if (sig != 0) {
      error(std::string("interrupted by signal ") + std::to_string(sig));
      return 128 + sig;
    }
    if (!emit(summary(counts))) return kStatusTrouble;
    return counts[Verdict::same] == files.size() ? kStatusOk : kStatusDiffer;
  }
};

}  // namespace

// --help of a subcommand that runs candidates: its text with the limits'
// lines in place of its %s.
std::string help_with_limits(const char* help) {
  std::string s = help;
  if (const size_t at = s.find("%s"); at != std::string::npos) s.replace(at, 2, kLimitsHelp);
  return s;
}

int run_compare(const std::vector<std::string_view>& args) {
  Compare c;
  std::vector<std::string_view> operands;
  static const std::string help = help_with_limits(kCompareHelp);
  const int early = scan_run_options(args, "compare", help.c_str(), kCompareUsage,
                                     RunOptions::kKeep | RunOptions::kJson, c.opt, operands);
  if (early >= 0) return early;
  if (operands.size() < 2) {
    return usage_error(operands.empty() ? "compare: needs CANDIDATE and REQUEST_FILE"
                                        : "compare: needs at least one REQUEST_FILE",
                       kCompareUsage);
  }
  c.opt.candidate = std::string(operands[0]);
  for (size_t i = 1; i < operands.size(); ++i) c.files.emplace_back(operands[i]);
  return c.run();
}

}  // namespace ptsim::inspect
