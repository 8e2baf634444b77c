// ptsim-inspect compare: runs another implementation and ptsim on request
// files and reports, per file, where their outputs first differ.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

#include "inspect.h"
#include "main/driver.h"
#include "outputs.h"
#include "run_options.h"

namespace ptsim::inspect {

namespace {

constexpr const char* kCompareHelp =
    "Usage: ptsim-inspect compare [--jobs N] [--timeout SECONDS] [--keep DIR] [--json]\n"
    "                             CANDIDATE REQUEST_FILE...\n"
    "\n"
    "Runs CANDIDATE (an executable taking ptsim's two arguments, REQUEST_FILE and\n"
    "RESULT_FILE) and ptsim itself on each request file and compares their four\n"
    "outputs byte for byte: the exit status, the result file, the trace (standard\n"
    "output) and the diagnostics (standard error).  For each file it prints\n"
    "'same', or for each output that differs its first differing line on both\n"
    "sides with a few lines of context and the request line that wrote it; or\n"
    "'failed' when the candidate could not be started, was killed by a signal or\n"
    "ran past the timeout.  Reports come in the order of the arguments, then\n"
    "one line: N files: S same, D differ, F failed.\n"
    "\n"
    "Options:\n"
    "  --jobs N           run N files at a time (default: the number of CPUs)\n"
    "  --timeout SECONDS  kill a side's whole process group after SECONDS per file\n"
    "                     (default 10); the file fails\n"
    "  --keep DIR         keep both sides' outputs of every file that differs or\n"
    "                     fails in DIR/INDEX-NAME/ (expected.* and candidate.*)\n"
    "  --json             one JSON object per line for each file, then the summary\n"
    "  --help             print this help\n"
    "\n"
    "Exit status: 0 every file the same, 1 a file differs or failed, 2 bad usage\n"
    "or an unreadable request file.\n";

// The files a kept copy must never replace: every input, by device and inode.
using FileIds = std::set<std::pair<dev_t, ino_t>>;

// Copies src to dst, a block at a time; dst is opened with open_output_file
// against `inputs` and must not be one of `ids`.  False after reporting.
bool copy_file(const std::string& src, const std::string& dst, const int* inputs, size_t n,
               const FileIds& ids) {
  struct stat st;
  if (::stat(dst.c_str(), &st) == 0 && ids.count({st.st_dev, st.st_ino}) != 0) {
    error("--keep: not writing over an input file: " + escaped(dst));
    return false;
  }
  const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return true;  // a side that wrote no such file: nothing to keep
  const int out = open_output_file(dst.c_str(), inputs, n);
  if (out < 0) {
    if (out == kOutputIsInput) {
      error("--keep: not writing over an input file: " + escaped(dst));
    } else {
      file_error("--keep: cannot create", dst, errno);
    }
    ::close(in);
    return false;
  }
  char buf[1 << 16];
  bool ok = true;
  for (;;) {
    const ssize_t r = ::read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    if (!write_all(out, std::string_view(buf, static_cast<size_t>(r)))) {
      file_error("--keep: cannot write", dst, errno);
      ok = false;
      break;
    }
  }
  ::close(in);
  ::close(out);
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
  FileIds input_ids;
  int candidate_fd = -1;

  // Keeps a trial's eight files in opt.keep/INDEX-NAME.
  void keep(size_t i, const Trial& t) {
    const std::string dir = opt.keep + "/" + std::to_string(i + 1) + "-" + base_name(files[i]);
    if (::mkdir(dir.c_str(), 0777) != 0 && errno != EEXIST) {
      file_error("--keep: cannot create directory", dir, errno);
      return;
    }
    int inputs[2];
    size_t n = 0;
    const int req = open_request_file(files[i].c_str());
    if (req >= 0) inputs[n++] = req;
    if (candidate_fd >= 0) inputs[n++] = candidate_fd;
    for (const bool cand : {false, true}) {
      for (int o = 0; o < kOutputs; ++o) {
        const std::string src = side_file(t.dir, cand, static_cast<Output>(o));
        const std::string dst = side_file(dir, cand, static_cast<Output>(o));
        copy_file(src, dst, inputs, n, input_ids);
      }
    }
    if (req >= 0) ::close(req);
  }

  // Opens every request file once, before anything runs, and records the
  // inputs that kept files must not replace.  False after reporting.
  bool check_inputs() {
    for (const std::string& f : files) {
      const int fd = open_request_file(f.c_str());
      if (fd < 0) {
        file_error("cannot open request file", f, errno);
        return false;
      }
      struct stat st;
      if (::fstat(fd, &st) == 0) input_ids.insert({st.st_dev, st.st_ino});
      ::close(fd);
    }
    if (opt.keep.empty()) return true;
    if (::mkdir(opt.keep.c_str(), 0777) != 0 && errno != EEXIST) {
      file_error("--keep: cannot create directory", opt.keep, errno);
      return false;
    }
    candidate_fd = ::open(opt.candidate.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (candidate_fd >= 0 && ::fstat(candidate_fd, &st) == 0) {
      input_ids.insert({st.st_dev, st.st_ino});
    }
    return true;
  }

  // One trial per file, each with its work directory in work.
  bool make_trials(const WorkDir& work, std::vector<Trial>& trials) const {
    trials.resize(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
      trials[i].request = files[i];
      trials[i].dir = work.path() + "/" + std::to_string(i);
      if (::mkdir(trials[i].dir.c_str(), 0700) != 0) {
        file_error("cannot create directory", trials[i].dir, errno);
        return false;
      }
    }
    return true;
  }

  // N files: S same, D differ, F failed (or the same as JSON).
  std::string summary(const size_t counts[3]) const {
    const std::string n = std::to_string(files.size());
    const std::string same = std::to_string(counts[Verdict::same]);
    const std::string differ = std::to_string(counts[Verdict::differ]);
    const std::string failed = std::to_string(counts[Verdict::failed]);
    if (opt.json) {
      return "{\"files\": " + n + ", \"same\": " + same + ", \"differ\": " + differ +
             ", \"failed\": " + failed + "}\n";
    }
    return n + " files: " + same + " same, " + differ + " differ, " + failed + " failed\n";
  }

  int run() {
    if (!check_inputs()) return kStatusTrouble;
    WorkDir work;
    if (!work.ok()) {
      error(std::string("cannot create a temporary directory: ") + std::strerror(errno));
      return kStatusTrouble;
    }
    std::vector<Trial> trials;
    if (!make_trials(work, trials)) return kStatusTrouble;

    // Reports are made as files finish and printed in argument order.
    std::vector<std::optional<std::string>> reports(files.size());
    size_t printed = 0;
    size_t counts[3] = {0, 0, 0};
    Runner runner(opt.candidate, opt.jobs, opt.timeout);
    const int sig = runner.run(trials, [&](size_t i) {
      const Verdict v = judge(trials[i], opt.timeout, true);
      ++counts[v.kind];
      if (!opt.keep.empty() && v.kind != Verdict::same) keep(i, trials[i]);
      remove_dir(trials[i].dir);
      reports[i] = opt.json ? verdict_json(files[i], v) : verdict_text(files[i], v);
      for (; printed < reports.size() && reports[printed]; ++printed) {
        if (!emit(*reports[printed])) return false;
        reports[printed].reset();
      }
      return true;
    });
    if (candidate_fd >= 0) ::close(candidate_fd);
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

int run_compare(const std::vector<std::string_view>& args) {
  Compare c;
  std::vector<std::string_view> operands;
  const int early = scan_run_options(args, "compare", kCompareHelp, kCompareUsage,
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
