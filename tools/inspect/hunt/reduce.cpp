// ptsim-inspect reduce: shrinks a request file on which a candidate differs
// from ptsim, keeping a difference in an output in which the original
// differs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unordered_map>

#include "base/inspect.h"
#include "base/signals.h"
#include "base/subcommand.h"
#include "base/undefined.h"
#include "driver/driver.h"
#include "format/ops.h"
#include "hunt/ddmin.h"
#include "hunt/reduce.h"
#include "judge/judge.h"
#include "run/run_options.h"
#include "run/runner.h"

namespace ptsim::inspect {

namespace {

// What --help says before the options.
constexpr const char* kReduceAbout =
    "Shrinks REQUEST_FILE, on which CANDIDATE differs from ptsim, to a small\n"
    "request file on which it still differs in an output in which the original\n"
    "differs (or, for a candidate killed by a signal, is killed by the same one):\n"
    "it drops every line after the request of the first difference, removes\n"
    "lines by delta debugging until no single line can go, then simplifies what\n"
    "is left (number forms, extra fields, pid -1 to one process, permission bits\n"
    "to 0) where that keeps the difference.  Lines of undefined input (see\n"
    "compare --help) go right after the cut and are never kept; a file whose\n"
    "first difference begins at one shows no fault and is not reduced.  Trial\n"
    "files run --jobs at a time, each side on a private copy, as compare runs\n"
    "them; no file is tried twice.  A trial on which the candidate cannot be\n"
    "started, is killed by a signal or runs past the timeout does not keep the\n"
    "difference (unless that is the fault being reduced).\n"
    "Progress goes to standard error.  At the end it writes the file, runs it\n"
    "once more, and prints its lines and compare's report for it.  When --time\n"
    "runs out first, the smallest file found so far that keeps the difference\n"
    "is written and its lines printed, with a line saying that reduce stopped\n"
    "for time (that file is not run again).\n";

// What --help says after the options.
constexpr const char* kReduceAfter =
    "Exit status: 0 a reduced file was written (also when --time ran out), 1\n"
    "REQUEST_FILE shows no difference (or one only from undefined input, or not\n"
    "again on a second run, or --time ran out before it had run twice, or the\n"
    "written file no longer does), 2 bad usage (also a candidate that cannot be\n"
    "run, an output that cannot be created) or unreadable input; 128 + N after\n"
    "signal N (Ctrl-C), nothing written.\n";

// reduce's options, as given.
struct ReduceArgs {
  RunOptions opt;
  double time = kDefaultReduceSeconds;
};

CommandLine reduce_command_line(ReduceArgs& a) {
  CommandLine cl{"reduce", "CANDIDATE REQUEST_FILE", kReduceAbout,
                 run_options(a.opt, "run N trial files at a time (default: the number of CPUs)"),
                 kReduceAfter};
  cl.options.insert(cl.options.end(),
                    {seconds_option("--time",
                                    "stop after SECONDS in all (default 60), trials still\n"
                                    "running killed, keeping the smallest file found so far",
                                    a.time),
                     path_option("--output", "FILE",
                                 "write the reduced file to FILE (default: REQUEST_FILE.reduced);\n"
                                 "never one of the input files; checked before any trial",
                                 a.opt.output)});
  return cl;
}

CommandLine reduce_unbound() {
  static ReduceArgs unread;
  return reduce_command_line(unread);
}

// A request file's lines, without their line feeds.
using Lines = std::vector<std::string>;

// Runs trial files, remembering every content it has run: no file is run
// twice.  Writes progress to standard error.
class Tester {
 public:
  Tester(Runner& runner, const Property& p, bool verbose = true)
      : runner_(runner), property_(p), verbose_(verbose), start_(now_seconds()) {}

  // For each content, whether the candidate still shows the difference on
  // it.  Contents not seen before run in one batch, --jobs at a time.
  // Returns false when interrupted (by a signal, in *signal).
  bool test(const std::vector<std::string>& contents, std::vector<bool>& out, int* signal) {
    out.assign(contents.size(), false);
    std::vector<Trial> trials;
    std::vector<Key> keys;
    std::vector<size_t> trial_of(contents.size(), SIZE_MAX);
    for (size_t i = 0; i < contents.size(); ++i) {
      const Key k = key_of(contents[i]);
      if (const auto it = seen_.find(k); it != seen_.end()) {
        out[i] = it->second;
        continue;
      }
      const auto dup = std::find(keys.begin(), keys.end(), k);
      if (dup != keys.end()) {
        trial_of[i] = static_cast<size_t>(dup - keys.begin());
        continue;
      }
      Trial t;
      t.content = contents[i];
      if (!property_.suffix.empty()) {
        if (!t.content.empty() && t.content.back() != '\n') t.content += '\n';
        t.content += property_.suffix;
      }
      trial_of[i] = trials.size();
      trials.push_back(std::move(t));
      keys.push_back(k);
    }
    std::vector<bool> holds(trials.size(), false);
    const int sig = runner_.run(trials, [&](size_t j) {
      const Verdict v = judge(trials[j], runner_.limits(), static_cast<bool>(property_.also));
      holds[j] = property_.holds(v, trials[j]);
      return true;
    });
    if (sig != 0) {
      *signal = sig;
      return false;
    }
    runs_ += trials.size();
    for (size_t j = 0; j < trials.size(); ++j) seen_[keys[j]] = holds[j];
    for (size_t i = 0; i < contents.size(); ++i) {
      if (trial_of[i] != SIZE_MAX) out[i] = holds[trial_of[i]];
    }
    return true;
  }

  // A progress line on standard error, at most one every half second unless
  // forced.
  void progress(const char* step, size_t lines, bool force) {
    const double t = now_seconds();
    if (!verbose_ || (!force && t - last_progress_ < 0.5)) return;
    last_progress_ = t;
    std::fprintf(stderr, "reduce: %s: %zu %s left, %zu %s run, %.1f s\n", step, lines,
                 lines == 1 ? "line" : "lines", runs_, runs_ == 1 ? "test" : "tests",
                 t - start_);
  }

  size_t runs() const { return runs_; }
  // Counts a run made outside test(): the original's and the final check's.
  void count_run() { ++runs_; }
  double elapsed() const { return now_seconds() - start_; }

 private:
  // Two independent 64-bit hashes and the length of a content: a key that
  // does not collide in practice, and small whatever the file's size.
  struct Key {
    uint64_t a, b, n;
    bool operator==(const Key& o) const { return a == o.a && b == o.b && n == o.n; }
  };
  struct KeyHash {
    size_t operator()(const Key& k) const { return static_cast<size_t>(k.a); }
  };
  static Key key_of(const std::string& s) {
    uint64_t a = 1469598103934665603ull, b = 0x9e3779b97f4a7c15ull;
    for (const char ch : s) {
      const uint64_t c = static_cast<unsigned char>(ch);
      a = (a ^ c) * 1099511628211ull;
      b = (b + c + 1) * 0xff51afd7ed558ccdull;
      b ^= b >> 29;
    }
    return Key{a, b, s.size()};
  }
  Runner& runner_;
  Property property_;
  bool verbose_;
  std::unordered_map<Key, bool, KeyHash> seen_;
  size_t runs_ = 0;
  double start_;
  double last_progress_ = 0;
};

// The reduction itself: the current file, shrunk step by step.
class Reducer {
 public:
  Reducer(Tester& tester, unsigned jobs, Lines lines)
      : tester_(tester), jobs_(jobs), cur_(std::move(lines)) {}

  const Lines& lines() const { return cur_; }
  int interrupted() const { return signal_; }
  bool failed() const { return broken_; }

  // Keeps `candidate` when it still shows the difference.
  bool try_replace(const Lines& candidate, const char* step) {
    std::vector<bool> ok;
    if (!run({joined_lines(candidate)}, ok)) return false;
    if (ok[0]) cur_ = candidate;
    tester_.progress(step, cur_.size(), true);
    return ok[0];
  }

  // Zeller and Hildebrandt's ddmin over the current lines: ends when no
  // single line can be removed.  Each round's subsets and complements run
  // --jobs at a time; the first that keeps the difference, in the order
  // subsets then complements, is taken.
  bool ddmin() {
    std::vector<size_t> c(cur_.size());
    for (size_t i = 0; i < c.size(); ++i) c[i] = i;
    const auto keeps = [this](const std::vector<std::vector<size_t>>& tries,
                              std::vector<bool>& ok) {
      std::vector<std::string> contents;
      for (const std::vector<size_t>& t : tries) contents.push_back(joined_lines(pick(t)));
      return run(contents, ok);
    };
    const auto progress = [this](size_t lines) { tester_.progress("ddmin", lines, false); };
    const DdminEnd end = inspect::ddmin(c, jobs_, keeps, progress);
    if (end == DdminEnd::cut_short) {
      cur_ = pick(c);  // what is known to keep the difference so far
      return false;
    }
    if (end == DdminEnd::cut_short_at_empty) return false;
    cur_ = pick(c);
    tester_.progress("ddmin", cur_.size(), true);
    return true;
  }

  // Tries simpler forms of each line in turn, keeping the first that
  // still shows the difference; true when a line changed.
  bool simplify() {
    bool changed = false;
    for (size_t i = 0; i < cur_.size(); ++i) {
      for (bool again = true; again;) {
        again = false;
        std::vector<std::string> variants = simpler_forms(cur_[i]);
        // A reduced file holds no undefined input.
        std::erase_if(variants, [](const std::string& v) {
          return undefined_input(v) != Undefined::none;
        });
        if (variants.empty()) break;
        std::vector<std::string> contents;
        for (const std::string& v : variants) {
          Lines next = cur_;
          next[i] = v;
          contents.push_back(joined_lines(next));
        }
        std::vector<bool> ok;
        if (!run(contents, ok)) return changed;
        for (size_t k = 0; k < ok.size(); ++k) {
          if (ok[k]) {
            cur_[i] = variants[k];
            changed = again = true;
            break;
          }
        }
      }
    }
    tester_.progress("simplify", cur_.size(), true);
    return changed;
  }

 private:
  Lines pick(const std::vector<size_t>& idx) const {
    Lines out;
    for (const size_t i : idx) out.push_back(cur_[i]);
    return out;
  }

  bool run(const std::vector<std::string>& contents, std::vector<bool>& ok) {
    int sig = 0;
    if (!tester_.test(contents, ok, &sig)) {
      signal_ = sig;
      broken_ = sig == 0;
      return false;
    }
    return true;
  }

  // Simpler forms of one request line, simplest first: the canonical form
  // (single spaces, no 0x, lower-case hexadecimal without leading zeros, no
  // fields past those the operation takes), pid -1 as each single process,
  // each permission or flag bit 1 as 0.
  static std::vector<std::string> simpler_forms(const std::string& line);

  Tester& tester_;
  size_t jobs_;
  Lines cur_;
  int signal_ = 0;
  bool broken_ = false;
};

std::vector<std::string> fields_of(const std::string& line) {
  std::vector<std::string> f;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    const size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) f.push_back(line.substr(start, i - start));
  }
  return f;
}

// A hexadecimal field in its shortest form: no 0x, lower case, no leading
// zeros.  Other text is left as it is.
std::string short_hex(const std::string& s) {
  std::string t = s;
  if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
  if (t.empty() || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return s;
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t nz = t.find_first_not_of('0');
  return nz == std::string::npos ? "0" : t.substr(nz);
}

std::vector<std::string> Reducer::simpler_forms(const std::string& line) {
  std::vector<std::string> out;
  if (line.empty() || line[0] == '#') return out;
  std::vector<std::string> f = fields_of(line);
  if (f.size() < 2) return out;
  const int op = f[1].size() <= 2 && std::isdigit(static_cast<unsigned char>(f[1][0]))
                     ? std::atoi(f[1].c_str())
                     : -1;
  if (!is_supported_op(op) || f[1] != std::to_string(op)) return out;
  // The fields the op_type takes after pid and op_type, as the op table
  // gives them.
  const OpFormat& format = op_format(op);
  const auto is_hex = [&format](size_t k) { return format.fields[k].kind == FieldKind::hex64; };
  if (f.size() < 2 + size_t{format.n_fields}) return out;
  f.resize(2 + size_t{format.n_fields});
  for (size_t k = 0; k < format.n_fields; ++k) {
    if (is_hex(k)) f[2 + k] = short_hex(f[2 + k]);
  }
  auto text = [](const std::vector<std::string>& g) {
    std::string s;
    for (const std::string& x : g) s += (s.empty() ? "" : " ") + x;
    return s;
  };
  const std::string canonical = text(f);
  if (canonical != line) out.push_back(canonical);
  if (f[0] == "-1") {
    for (const char* pid : {"0", "1", "2"}) {
      std::vector<std::string> g = f;
      g[0] = pid;
      out.push_back(text(g));
    }
  }
  for (size_t k = 0; k < format.n_fields; ++k) {
    if (!is_hex(k) && f[2 + k] == "1") {
      std::vector<std::string> g = f;
      g[2 + k] = "0";
      out.push_back(text(g));
    }
  }
  return out;
}

// Runs one content through both sides and judges it in detail.  False when
// interrupted (the signal in *sig).
bool judge_file(Runner& runner, const std::string& content, Trial& t, Verdict& v, int* sig) {
  std::vector<Trial> one(1);
  one[0].content = content;
  *sig = runner.run(one, [&](size_t) {
    v = judge(one[0], runner.limits(), true);
    return true;
  });
  t = std::move(one[0]);
  return *sig == 0;
}

// The steps of a reduction, from the original's lines; cut is the request
// line of the first difference (0: none known).  False when the difference
// does not show without the lines of undefined input, which no reduced
// file keeps (the reduction then stops there).
bool shrink_lines(Reducer& r, const Lines& original, uint64_t cut) {
  // Later lines cannot change what was written before them.
  if (cut != 0 && cut < original.size()) {
    Lines head(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(cut));
    r.try_replace(head, "cut after the first difference");
  }
  Lines defined;
  for (const std::string& l : r.lines()) {
    if (undefined_input(l) == Undefined::none) defined.push_back(l);
  }
  if (defined.size() != r.lines().size() && !r.try_replace(defined, "drop undefined input")) {
    return r.interrupted() != 0 || r.failed();
  }
  // Comments and blank lines at once, before going line by line.
  Lines requests;
  for (const std::string& l : r.lines()) {
    if (!is_skipped_line(l)) requests.push_back(l);
  }
  if (requests.size() != r.lines().size() && !requests.empty()) {
    r.try_replace(requests, "drop comments and blank lines");
  }
  // A simpler line may let more lines go.
  for (int round = 0; round < 4 && r.interrupted() == 0 && !r.failed(); ++round) {
    if (!r.ddmin() || !r.simplify()) break;
  }
  return true;
}

struct Reduce {
  RunOptions opt;
  std::string request;
  std::string output;
  double time = kDefaultReduceSeconds;  // --time

  // The end of a reduction stopped before it had anything to keep: by a
  // signal, by --time before the original had run twice, or by a failure.
  int interrupted(int sig) {
    if (sig == 0) return kStatusTrouble;
    if (sig == Runner::kOutOfTime) {
      error("reduce: --time ran out (" + seconds_text() + ") before " + escaped(request) +
            " had run twice: nothing written");
      return kStatusDiffer;
    }
    error("interrupted by signal " + std::to_string(sig));
    return 128 + sig;
  }

  std::string seconds_text() const {
    char secs[32];
    std::snprintf(secs, sizeof secs, "%g s", time);
    return secs;
  }

  int run() {
    const int req_fd = open_request_file(request.c_str());
    if (req_fd < 0) {
      file_error("cannot open request file", request, errno);
      return kStatusTrouble;
    }
    std::string content;
    const bool read_ok = read_all(req_fd, content);
    const int read_err = errno;
    int inputs[2] = {req_fd, ::open(opt.candidate.c_str(), O_RDONLY | O_CLOEXEC)};
    const size_t n_inputs = inputs[1] >= 0 ? 2 : 1;
    const int status = read_ok ? reduce(content, inputs, n_inputs) : kStatusTrouble;
    if (!read_ok) file_error("cannot read request file", request, read_err);
    for (size_t i = 0; i < n_inputs; ++i) ::close(inputs[i]);
    return status;
  }

  // Whether the output file can be made, found before any work: an existing
  // one opened for writing (not emptied), a new one created and removed.
  bool output_creatable() const {
    int fd = ::open(output.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    bool made = false;
    if (fd < 0 && errno == ENOENT) {
      fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
      made = fd >= 0;
    }
    if (fd < 0) {
      file_error("reduce: cannot create output file", output, errno);
      return false;
    }
    ::close(fd);
    if (made) ::unlink(output.c_str());
    return true;
  }

  // Refuses, before any work, an output path that names an input.
  bool output_is_input(const int* inputs, size_t n) const {
    struct stat out;
    if (::stat(output.c_str(), &out) != 0) return false;
    for (size_t i = 0; i < n; ++i) {
      struct stat in;
      if (::fstat(inputs[i], &in) == 0 && in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        return true;
      }
    }
    return false;
  }

  int reduce(const std::string& content, const int* inputs, size_t n_inputs) {
    if (output_is_input(inputs, n_inputs)) {
      error("reduce: the output file is an input file: " + escaped(output));
      return kStatusTrouble;
    }
    const std::string exec_path = resolve_candidate("reduce", opt.candidate);
    if (exec_path.empty() || !output_creatable()) return kStatusTrouble;
    const InterruptScope stop_cleanly;  // outlives the runner and its directory
    Runner runner(opt.candidate, exec_path, opt.jobs, opt.limits);
    if (!runner.prepare("reduce")) return kStatusTrouble;
    runner.set_deadline(now_seconds() + time);
    const Lines original = split_lines(content);

    // The original: which outputs differ, and where first.
    Trial t;
    Verdict v;
    int sig = 0;
    if (!judge_file(runner, content, t, v, &sig)) return interrupted(sig);
    Property p;
    if (!property_of(t, v, p)) return kStatusDiffer;
    // A second run of the original: a candidate whose outputs change from
    // run to run would have every trial fail, at the cost of ddmin's worst
    // case, and prove nothing.
    Trial again;
    Verdict v2;
    if (!judge_file(runner, content, again, v2, &sig)) {
      return interrupted(sig);
    }
    if (!p.holds(v2, again)) {
      error("reduce: " + escaped(request) +
            ": the candidate does not give the same outputs on every run: it differs from "
            "ptsim on one run and not on the next");
      return kStatusDiffer;
    }

    Tester tester(runner, p);
    tester.count_run();
    tester.count_run();
    Reducer r(tester, opt.jobs, original);
    tester.progress("start", original.size(), true);
    if (!shrink(r, original, first_difference_line(v))) return kStatusDiffer;
    const bool out_of_time = r.interrupted() == Runner::kOutOfTime;
    if ((r.interrupted() != 0 && !out_of_time) || r.failed()) return interrupted(r.interrupted());

    // Written, then checked once more: a candidate that behaves differently
    // from one run to the next must not make the report lie.
    const std::string reduced = joined_lines(r.lines());
    if (!write_output_file(output, reduced, inputs, n_inputs,
                           "reduce: the output file is an input file: ")) {
      return kStatusTrouble;
    }
    if (out_of_time) return stopped_for_time(r.lines(), original.size(), tester);
    Trial last;
    Verdict check;
    if (!judge_file(runner, reduced, last, check, &sig)) {
      return interrupted(sig);
    }
    tester.count_run();
    return finish(r.lines(), original.size(), tester, check, p.holds(check, last));
  }

  // What a trial must show to keep the original's fault; false after saying
  // why the original cannot be reduced.
  bool property_of(const Trial& t, const Verdict& v, Property& p) const {
    if (v.kind == Verdict::same) {
      error("reduce: the candidate does not differ from ptsim on " + escaped(request) +
            ": nothing to reduce");
      return false;
    }
    if (v.kind == Verdict::undefined) {
      error("reduce: " + escaped(request) + ": the candidate differs from ptsim only from " +
            undefined_input_text(v) + ", which is no fault: nothing to reduce");
      return false;
    }
    if (v.kind == Verdict::differ) {
      p.outputs = v.differing;
      return true;
    }
    if (t.expected.kind != RunEnd::exited || t.candidate.kind == RunEnd::not_started) {
      error("reduce: " + escaped(request) + ": " + v.why);
      return false;
    }
    p.signal = v.signal;
    p.timed_out = t.candidate.kind == RunEnd::timed_out;
    return true;
  }

  // The steps, from the original's lines; cut is the request line of the
  // first difference (0: none known).  False after saying that the
  // difference needs a line of undefined input, which no reduced file keeps.
  bool shrink(Reducer& r, const Lines& original, uint64_t cut) const {
    if (shrink_lines(r, original, cut)) return true;
    error("reduce: " + escaped(request) +
          ": the difference does not show without the lines of undefined input, which "
          "a reduced file never keeps");
    return false;
  }

  // "wrote FILE: N lines (REQUEST_FILE has M)" and the file's lines.
  std::string written(const Lines& lines, size_t original_size) const {
    const size_t n = lines.size();
    std::string out = "wrote " + escaped(output) + ": " + std::to_string(n) +
                      (n == 1 ? " line" : " lines") + " (" + escaped(request) + " has " +
                      std::to_string(original_size) + ")\n";
    for (const std::string& l : lines) out += escaped(l) + "\n";
    return out;
  }

  // Reports the file written when --time ran out: the smallest found so far,
  // each of its lines' removals having been tried and kept the difference;
  // not run again, as there is no time left.
  int stopped_for_time(const Lines& lines, size_t original_size, const Tester& tester) const {
    std::fprintf(stderr, "reduce: stopped for time: %zu of %zu lines left, %zu tests run, %.1f s\n",
                 lines.size(), original_size, tester.runs(), tester.elapsed());
    return emit(written(lines, original_size) + "\nreduce stopped for time (--time " +
                seconds_text() + "): " + escaped(output) +
                " is the smallest file found so far that keeps the difference, not run again\n")
               ? kStatusOk
               : kStatusTrouble;
  }

  // Reports the written file: its lines and compare's report of the last
  // run, which must still show the fault.
  int finish(const Lines& lines, size_t original_size, const Tester& tester,
             const Verdict& check, bool still_differs) const {
    const size_t n = lines.size();
    std::fprintf(stderr, "reduce: done: %zu of %zu lines left, %zu tests run, %.1f s\n", n,
                 original_size, tester.runs(), tester.elapsed());
    std::string out = written(lines, original_size);
    out += "\n" + verdict_text(output, check);
    if (!emit(out)) return kStatusTrouble;
    if (!still_differs) {
      error("reduce: " + escaped(output) +
            " no longer shows the difference when run again: the candidate does not give "
            "the same outputs on every run");
      return kStatusDiffer;
    }
    return kStatusOk;
  }
};

}  // namespace

uint64_t first_difference_line(const Verdict& v) {
  uint64_t first = 0;
  for (const Difference& d : v.differences) {
    if (d.request_line != 0 && (first == 0 || d.request_line < first)) first = d.request_line;
  }
  return first;
}

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) {
    s += l;
    s += '\n';
  }
  return s;
}

std::vector<std::string> split_lines(const std::string& content) {
  std::vector<std::string> out;
  LineReader in{std::string_view(content)};
  std::string_view line;
  while (in.next(line)) out.emplace_back(line);
  return out;
}

Reduction reduce_content(Runner& runner, unsigned jobs, const std::string& content,
                         const Property& p, uint64_t cut, bool progress) {
  Tester tester(runner, p, progress);
  const Lines original = split_lines(content);
  Reducer r(tester, jobs, original);
  tester.progress("start", original.size(), true);
  const bool shrunk = shrink_lines(r, original, cut);
  Reduction out;
  out.lines = r.lines();
  out.stopped_by = r.interrupted();
  out.complete = shrunk && out.stopped_by == 0 && !r.failed();
  out.tests = tester.runs();
  out.seconds = tester.elapsed();
  return out;
}

int run_reduce(const std::vector<std::string_view>& args) {
  ReduceArgs given;
  std::vector<std::string_view> operands;
  const CommandLine cl = reduce_command_line(given);
  const int early = scan_run_options(args, cl, given.opt, operands);
  if (early >= 0) return early;
  Reduce r;
  r.opt = given.opt;
  r.time = given.time;
  if (operands.size() != 2) {
    return usage_error(operands.size() < 2 ? "reduce: needs CANDIDATE and REQUEST_FILE"
                                           : "reduce: unexpected argument: " + quoted(operands[2]),
                       usage_text(cl).c_str());
  }
  r.opt.candidate = std::string(operands[0]);
  r.request = std::string(operands[1]);
  r.output = r.opt.output.empty() ? r.request + ".reduced" : r.opt.output;
  return r.run();
}

extern const Subcommand kReduceCommand{
    "reduce", reduce_unbound,
    "shrink a request file on which another implementation differs", 4, run_reduce};

}  // namespace ptsim::inspect
