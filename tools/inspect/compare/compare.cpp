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
#include "view/candidate.h"

namespace ptsim::inspect {

namespace {

// What --help says before the options.
constexpr const char* kCompareAbout =
    "Runs CANDIDATE (an executable taking ptsim's two arguments, REQUEST_FILE and\n"
    "RESULT_FILE) and ptsim itself on each request file and compares their four\n"
    "outputs byte for byte: the exit status, the result file, the trace (standard\n"
    "output) and the diagnostics (standard error).  For each file it prints\n"
    "'same', or for each output that differs its first differing line on both\n"
    "sides with a few lines of context and the request line that wrote it; or\n"
    "'failed' when the candidate could not be started, was killed by a signal,\n"
    "ran past the timeout, exceeded --memory or changed its request file; or\n"
    "'undefined input at request line N' when the first difference begins at a\n"
    "line whose behaviour the request format leaves to each implementation (only\n"
    "white space, a malformed line, a pid outside -1..2, a va or an access outside\n"
    "the modelled 8 MiB), which is no fault unless --strict is given.  Each\n"
    "request file is read once; each side gets a copy of its own.  Reports come\n"
    "in the order of the arguments, then one line: N files: S same, D differ,\n"
    "(U undefined input, when any) F failed, and whether the runs were sandboxed.\n";

// compare's options, as given.
struct CompareArgs {
  RunOptions opt;
  // Unset when the option is not given, which is how run_compare tells a lone --points from one
  // that comes with --results-json.
  std::optional<std::string_view> results, points;
};

// The option entries are tied to the fields of a, so parsing with the returned CommandLine fills
// the CompareArgs passed in. a has to live as long as the CommandLine is used for parsing.
CommandLine compare_command_line(CompareArgs& a) {
  RunOptions& o = a.opt;
  CommandLine cl{"compare", "CANDIDATE REQUEST_FILE...", kCompareAbout,
                 run_options(o, "run N files at a time (default: the number of CPUs)"),
                 // What --help says after the options.
                 "Exit status: 0 every file the same (or undefined input, without --strict),\n"
    "1 a file differs or failed, 2 bad usage\n"
    "(also a candidate that cannot be run, --sandbox without bwrap) or an\n"
    "unreadable request file; 128 + N after signal N (Ctrl-C, SIGTERM, SIGHUP),\n"
    "the candidates killed and nothing left in TMPDIR; by SIGPIPE (141) when\n"
    "the reader of standard output goes away, cleaned up alike.\n"};
  // The order of the entries matters: or_previous and inside_previous attach an entry to the one
  // just before it. --tap and --brief are thus alternatives to --json, and --points belongs to
  // --results-json. An option inserted between them would change the synopsis.
  cl.options.insert(
      cl.options.end(),
      {path_option("--keep", "DIR",
                   "keep both sides' outputs of every file that differs or\n"
                   "fails in DIR/INDEX-NAME/ (expected.* and candidate.*),\n"
                   "replacing an earlier run's directory of that name whole",
                   o.keep),
       flag_option("--json",
                   "one JSON object per line for each file, then the summary;\n"
                   "a file's \"run\" holds the candidate's times, peak memory,\n"
                   "exit status or signal and the limit it hit",
                   o.json),
       or_previous(flag_option("--tap",
                   "TAP version 14: the plan, then ok or not ok for each file\n"
                   "(a YAML block with the first difference or the failure;\n"
                   "undefined input as # SKIP), the summary as a comment",
                   o.tap)),
       or_previous(flag_option("--brief", "one line for each file, then the summary", o.brief)),
       path_option("--junit", "FILE",
                   "also write a JUnit XML report to FILE (one testsuite,\n"
                   "one testcase per request file: a difference a failure,\n"
                   "a failed run an error, undefined input skipped; the\n"
                   "candidate's run as its properties); never an input\n"
                   "file, checked before any trial",
                   o.junit),
       value_option("--results-json", "FILE",
                    "also write Gradescope's results.json to FILE: a test\n"
                    "per request file (passed: the same, or undefined input\n"
                    "without --strict), its output the first difference;\n"
                    "never an input file, checked before any trial",
                    a.results),
       inside_previous(value_option("--points", "FILE",
                    "with --results-json: lines POINTS VISIBILITY REQUEST_FILE\n"
                    "(visible, hidden, after_due_date, after_published) weigh\n"
                    "the files; a file no line names: 1 point, visible",
                    a.points)),
       strict_option(o)});
  return cl;
}

// The command line for callers that only want its text, such as the top-level usage. The
// CompareArgs is static because the options still refer to it after the return; no parsed value is
// ever taken from it.
CommandLine compare_unbound() {
  static CompareArgs unread;
  return compare_command_line(unread);
}

// The text of a side's status file: the exit status, or how it ended.
std::string status_text(const RunEnd& end) {
  // The meaning of code depends on kind: an exit status, a signal number, or an errno value for
  // strerror. Code 11 gives "11" for a side that exited and "signal 11" for one that was killed.
  switch (end.kind) {
    case RunEnd::exited: return std::to_string(end.code) + "\n";
    case RunEnd::signaled: return "signal " + std::to_string(end.code) + "\n";
    case RunEnd::timed_out: return "timeout\n";
    case RunEnd::not_started: return std::string("not started: ") + std::strerror(end.code) + "\n";
    case RunEnd::no_report: return "no report from the sandbox\n";
  }
  // Reached only by a kind with no case above; the status file then holds an empty line.
  return "\n";
}

}  // namespace

// i counts from 0 but the name from 1, as the user counts the arguments: i = 0 with "tests/a.txt"
// gives "1-a.txt". The number keeps apart files of the same name from different directories.
std::string kept_dir_name(size_t i, const std::string& path) {
  // The last part of the path, for the name of its kept directory.
  const size_t slash = path.find_last_of('/');
  std::string b = slash == std::string::npos ? path : path.substr(slash + 1);
  // A path ending in a slash has no last part, so "in/" at i = 1 becomes "2-requests".
  return std::to_string(i + 1) + "-" + (b.empty() ? std::string("requests") : b);
}

// Returns the directory's path, or an empty string after a failure, which run takes to mean that
// nothing was kept. The files are gathered under a hidden temporary name in the same parent, so
// dir itself is left alone until install_directory is told whether the set is complete. what
// begins the error messages.
std::string keep_trial(const std::string& parent, const std::string& name, const Trial& t,
                       const char* what) {
  const std::string dir = parent + "/" + name;
  std::string fresh = parent + "/." + name + ".XXXXXX";
  // mkdtemp overwrites the six X's in place, so from here on fresh holds the name of the directory
  // really made.
  if (::mkdtemp(fresh.data()) == nullptr) {
    file_error((std::string(what) + ": cannot create directory").c_str(), dir, errno);
    return "";
  }
  // The files are created relative to this descriptor, so the directory's path is not looked up
  // again for each one. If the open fails, ok is false and the loops below write nothing.
  const int fd = ::open(fresh.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  bool ok = fd >= 0;
  for (const bool cand : {false, true}) {
    for (int o = 0; o < kOutputs && ok; ++o) {
      const Output out = static_cast<Output>(o);
      const std::string file = kept_file_name(cand, out);
      if (out == Output::status) {
        // The status is no file of the trial, so its text is made here; -1 tells write_new to
        // write that text instead of copying from a descriptor.
        ok = write_new(fd, dir, file, -1, status_text(cand ? t.candidate : t.expected), what);
        continue;
      }
      const std::string src_path = t.output_path(cand, out);
      // ok stays true: a missing output is part of the result, and the kept directory simply lacks
      // that file.
      if (src_path.empty()) continue;  // a side that left no such file
      const int src = ::open(src_path.c_str(), O_RDONLY | O_CLOEXEC);
      // An output that is named but cannot be opened or copied clears ok, which ends the copying
      // for both sides.
      ok = src >= 0 && write_new(fd, dir, file, src, "", what);
      if (src >= 0) ::close(src);
    }
  }
  if (fd >= 0) ::close(fd);
  // Called when ok is false too, since fresh exists by now and no other step here disposes of it.
  return install_directory(fresh, dir, ok, what) ? dir : std::string();
}

namespace {

// One run of compare. run_compare fills in the options and paths, then run calls check_inputs
// before it starts anything. files, the trials and, with --results-json, points are parallel:
// index i means the same request file in each.
struct Compare {
  RunOptions opt;
  std::vector<std::string> files;
  std::string exec_path;  // the candidate as run
  std::string results_path, points_path;  // --results-json, --points
  std::vector<Points> points;             // each file's, by --points

  // Keeps a trial's eight files in opt.keep/INDEX-NAME (keep_trial).
  std::string keep(size_t i, const Trial& t) {
    return keep_trial(opt.keep, kept_dir_name(i, files[i]), t, "--keep");
  }

  // Opens every request file before anything runs; one that is not a
  // regular file (a pipe, /dev/stdin) is read now, once, into the private
  // copy its trial runs on.  The candidate and --keep DIR are checked too.
  // False after reporting.
  bool check_inputs(std::vector<Trial>& trials) {
    trials.resize(files.size());
    std::vector<Fd> inputs;  // open until the JUnit file is: it must be none of them
    for (size_t i = 0; i < files.size(); ++i) {
      const int fd = open_request_file(files[i].c_str());
      if (fd < 0) {
        file_error("cannot open request file", files[i], errno);
        return false;
      }
      inputs.emplace_back(fd);
      struct stat st;
      if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // A regular file is passed on by its path; anything else, also when fstat fails, takes the
        // branch below and is passed on as a copy, because a pipe can be read only once.
        trials[i].path = files[i];
      } else {
        trials[i].request = private_copy(fd);
        if (!trials[i].request) {
          file_error("cannot read request file", files[i], errno);
          return false;
        }
      }
    }
    exec_path = resolve_candidate("compare", opt.candidate);
    if (exec_path.empty()) return false;
    if (!results_path.empty()) {
      if (!points_path.empty() && !read_points("compare", points_path, files, points)) return false;
      // Without a points file each request file gets the default Points. run indexes points by
      // file when it fills results.json, so there must be one entry per file.
      if (points.empty()) points.assign(files.size(), Points{});
      if (!points_path.empty()) {
        // Opened only so that the points file counts among the inputs a report must not overwrite.
        const int fd = ::open(points_path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) inputs.emplace_back(fd);
      }
    }
    // Opening a report empties it, so this has to come after the inputs have been opened and
    // collected.
    if (!opt.junit.empty() && !open_junit(inputs)) return false;
    if (!results_path.empty() && !open_report(results_path, "--results-json", inputs, results)) {
      return false;
    }
    // Done last, so that a run refused by a check above creates no directory.
    return opt.keep.empty() || ensure_directory(opt.keep, "compare: --keep");
  }

  // The JUnit file and results.json, opened (and emptied) before any trial
  // once each is known to be none of the inputs: the request files, the
  // candidate and the points file.
  Fd junit, results;

  bool open_junit(std::vector<Fd>& inputs) {
    const int cand = ::open(exec_path.c_str(), O_RDONLY | O_CLOEXEC);
    if (cand >= 0) inputs.emplace_back(cand);
    return open_report(opt.junit, "--junit", inputs, junit);
  }

  // Leaves the opened report in out, where it stays open during the trials until write_report
  // fills it. False after reporting.
  bool open_report(const std::string& path, const char* option, std::vector<Fd>& inputs,
                   Fd& out) {
    const std::string what = std::string("compare: ") + option;
    std::vector<int> fds;
    // Only the descriptor numbers are borrowed; inputs still owns and closes them.
    for (const Fd& fd : inputs) fds.push_back(fd.get());
    const int fd = open_output_file(path.c_str(), fds.data(), fds.size());
    // Tested ahead of the general failure, so that this refusal gets its own message and not an
    // errno text.
    if (fd == kOutputIsInput) {
      error(what + ": the report file is an input file: " + escaped(path));
      return false;
    }
    if (fd < 0) {
      file_error((what + ": cannot create").c_str(), path, errno);
      return false;
    }
    out.reset(fd);
    return true;
  }

  // N files: S same, D differ, (U undefined input,) F failed, sandboxed or
  // not (or the same as JSON, every count given).
  std::string summary(const size_t counts[Verdict::kKinds]) const {
    if (!opt.json) return counts_line(files.size(), counts, opt.limits.sandbox);
    JsonObject o;
    o.number("files", uint64_t{files.size()})
        .number("same", uint64_t{counts[Verdict::same]})
        .number("differ", uint64_t{counts[Verdict::differ]})
        .number("undefined", uint64_t{counts[Verdict::undefined]})
        .number("failed", uint64_t{counts[Verdict::failed]})
        .boolean("sandboxed", opt.limits.sandbox);
    return o.str() + "\n";
  }

  // One file's report in the chosen form; number counts from 1.
  std::string report(size_t number, const Verdict& v) const {
    const std::string& file = files[number - 1];
    // The order of these tests does not matter, because run_compare refuses more than one of the
    // three; with none set the full text is used.
    if (opt.json) return verdict_json(file, v);
    if (opt.tap) return tap_result(number, file, v);
    if (opt.brief) return verdict_brief(file, v);
    return verdict_text(file, v);
  }

  // Returns the exit status. The callback judges each file as it finishes, and the summary and
  // report files follow once all are done.
  int run() {
    std::vector<Trial> trials;
    if (!check_inputs(trials)) return kStatusTrouble;
    const InterruptScope stop_cleanly;  // outlives the runner and its directory
    Runner runner(opt.candidate, exec_path, opt.jobs, opt.limits);
    if (!runner.prepare("compare")) return kStatusTrouble;
    const double start = now_seconds();
    JunitReport junit_report(opt.candidate);
    // The TAP plan is printed before any result; the number of files is already known.
    if (opt.tap && !emit(tap_header(files.size()))) return kStatusTrouble;

    // Reports are made as files finish and printed in argument order.
    struct Done {
      std::string report;
      Verdict verdict;
      double seconds;
    };
    // An empty slot is a file not finished yet or one already printed; printed is the index of the
    // first file still to print.
    std::vector<std::optional<Done>> done(files.size());
    std::vector<GradedTest> tests;  // for --results-json, in argument order
    size_t printed = 0;
    size_t counts[Verdict::kKinds] = {};
    // The callback changes the counts, done and printed without a lock, so it relies on being
    // called for one file at a time. Returning false ends the run.
    const int sig = runner.run(trials, [&](size_t i) {
      Verdict v = judge(trials[i], opt.limits, true);
      // Done before counting, so that with --strict the counts, the report, the kept files and the
      // exit status all treat the file as a difference.
      if (opt.strict && v.kind == Verdict::undefined) v.kind = Verdict::differ;
      ++counts[v.kind];
      std::string kept;
      if (!opt.keep.empty() && v.kind != Verdict::same) kept = keep(i, trials[i]);
      std::string text = report(i + 1, v);
      // The text report of a kept difference says how to step through it.
      if (!kept.empty() && v.kind == Verdict::differ && !opt.json && !opt.tap && !opt.brief) {
        text += "  step through it beside ptsim: " + candidate_page_command(kept, files[i]) + "\n";
      }
      // text and v are moved from here, so the report and every test of v.kind must come earlier.
      done[i] = Done{std::move(text), std::move(v), trials[i].seconds};
      // Prints the finished files that are next in order and stops at the first gap. If file 3
      // finishes first it waits; when file 1 finishes only file 1 is printed; when file 2
      // finishes, 2 and 3 both are.
      for (; printed < done.size() && done[printed]; ++printed) {
        if (!emit(done[printed]->report)) return false;
        if (junit) junit_report.add(files[printed], done[printed]->verdict, done[printed]->seconds);
        if (results) {
          const Points& p = points[printed];
          const bool pass = passes(done[printed]->verdict, opt.strict);
          // A test earns its full weight or nothing: with 5 points, a pass scores 5 of 5 and a
          // difference 0 of 5.
          tests.push_back(GradedTest{files[printed], pass ? p.points : 0, p.points, pass,
                                     first_difference_text(files[printed], done[printed]->verdict),
                                     p.visibility});
        }
        // Frees the report's text at once, so a long run holds only the reports still waiting for
        // an earlier file.
        done[printed].reset();
      }
      return true;
    });
    // Tested before the signal case, so that kStopped is not turned into 128 + sig.
    if (sig == Runner::kStopped) return kStatusTrouble;
    if (sig != 0) {
      error(std::string("interrupted by signal ") + std::to_string(sig));
      // SIGINT is signal 2, so Ctrl-C gives 130. This return comes before the summary and the
      // report files are written.
      return 128 + sig;
    }
    const std::string last = summary(counts);
    // In TAP output the summary has to be a comment, as it is not a test result. The plain form in
    // last goes into results.json as well.
    if (!emit(opt.tap ? tap_comment(last) : last)) return kStatusTrouble;
    if (junit && !write_report(junit, opt.junit, "--junit",
                               junit_report.document(now_seconds() - start))) {
      return kStatusTrouble;
    }
    if (results && !write_report(results, results_path, "--results-json",
                                 results_json(tests, now_seconds() - start, last))) {
      return kStatusTrouble;
    }
    // With 4 files the same and 1 undefined, passed is 5 of 5 and the status is kStatusOk. Under
    // --strict the undefined one was already counted as differing, so passed is 4 and the status
    // kStatusDiffer.
    const size_t passed =
        counts[Verdict::same] + (opt.strict ? 0 : counts[Verdict::undefined]);
    return passed == files.size() ? kStatusOk : kStatusDiffer;
  }

  bool write_report(Fd& fd, const std::string& path, const char* option,
                    const std::string& text) {
    // release hands the descriptor over to write_and_close, so fd does not close it a second time.
    // Each report can therefore be written only once.
    return write_and_close(fd.release(), text, std::string("compare: ") + option + ": cannot write",
                           path);
  }
};

}  // namespace

// Parses into given through cl, checks which options go together, then copies the values into a
// Compare and runs it.
int run_compare(const std::vector<std::string_view>& args) {
  CompareArgs given;
  std::vector<std::string_view> operands;
  const CommandLine cl = compare_command_line(given);
  const int early = scan_run_options(args, cl, given.opt, operands);
  // Zero or more is an exit status that is already settled, as after --help or bad usage; a
  // negative value means carry on.
  if (early >= 0) return early;
  const std::string usage = usage_text(cl);
  Compare c;
  c.opt = given.opt;
  if (given.points && !given.results) {
    return usage_error("compare: --points weighs the tests of --results-json: give both",
                       usage.c_str());
  }
  if (given.results) c.results_path = std::string(*given.results);
  if (given.points) c.points_path = std::string(*given.points);
  // Each flag counts as 0 or 1, so --json with --brief makes 2 and is refused; a sum of 0 leaves
  // the default text report.
  if (int{c.opt.json} + int{c.opt.tap} + int{c.opt.brief} > 1) {
    return usage_error("compare: --json, --tap and --brief are ways to report: choose one",
                       usage.c_str());
  }
  if (operands.size() < 2) {
    return usage_error(operands.empty() ? "compare: needs CANDIDATE and REQUEST_FILE"
                                        : "compare: needs at least one REQUEST_FILE",
                       usage.c_str());
  }
  c.opt.candidate = std::string(operands[0]);
  // Starts at 1 because operand 0 is the candidate; operand 1 becomes files[0] and is reported as
  // number 1.
  for (size_t i = 1; i < operands.size(); ++i) c.files.emplace_back(operands[i]);
  return c.run();
}

// extern is needed because a const object at namespace scope is otherwise private to its source
// file, and the table of subcommands takes this one's address. The 3 is its help_rank, its sorting
// key in the top-level help.
extern const Subcommand kCompareCommand{
    "compare", compare_unbound,
    "run another implementation and ptsim, report where outputs differ", 3, run_compare};

}  // namespace ptsim::inspect
