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
    "Per group, DIR/N-KEY/ holds reduced.req, reduced-trigger.req (its lines\n"
    "up to the trigger reduced again keeping the trigger after the probes), the\n"
    "command that writes the original again (regenerate), where the tables\n"
    "first differ (with ptsim's\n"
    "explain of the trigger) and compare's report on reduced.req (report),\n"
    "both sides' outputs of it (kept/), the trigger's entries with the\n"
    "candidate's values (entries.txt, 'LINE PID LEVEL INDEX RAW' a line), the\n"
    "html --candidate --entries page of them opening at the trigger, those\n"
    "entries marked (page.html) and the group's line of the summary\n"
    "(group).  A later hunt with the same\n"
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
  // A failed verdict gives one finding and returns early. Otherwise there is one finding per
  // Difference, so a file whose trace and result both differ yields two, and run() can place them
  // in two groups.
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
    // The request line of the difference travels with the finding; new_group passes it on to
    // reduce_content.
    f.cut = d.request_line;
    out.push_back(f);
  }
  return out;
}

// What a trial must show to keep finding f.
Property property_of(const Finding& f, const Verdict& v, const Trial& t) {
  Property p;
  // Copied, and captured by value below, because the returned Property outlives this call's
  // parameters and locals.
  const std::string sig = f.signature;
  if (f.failed) {
    p.signal = v.signal;
    p.timed_out = t.candidate.kind == RunEnd::timed_out;
    p.also = [sig](const Trial& tt, const Verdict& vv) {
      // The signature is computed from the candidate run being tested (tt), not from the original
      // one (t), so a smaller file that fails in another way does not count as keeping the
      // finding.
      return vv.kind == Verdict::failed && failure_signature(vv, tt.candidate) == sig;
    };
    return p;
  }
  p.outputs = output_bit(f.output);
  const Output o = f.output;
  p.also = [sig, o](const Trial&, const Verdict& vv) {
    for (const Difference& d : vv.differences) {
      // The first difference in this output decides. If its signature is another one, the answer
      // is false without looking at later differences of the same output.
      if (d.output == o) return difference_signature(d) == sig;
    }
    return false;
  };
  return p;
}

// A first seed no submission can foresee: from the kernel's random source,
// below 10^12 so that it stays short to type back as --seed.  False with
// errno set when there is none.
bool random_first_seed(uint64_t& seed) {
  uint64_t v = 0;
  ssize_t got = ::getrandom(&v, sizeof v, 0);
  // A failed or short getrandom falls back to the device file. A short read there sets no errno of
  // its own, so EIO is put in its place for the caller's message.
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
  // Trailing slashes go first, so "build/cand/" gives "cand". A path made only of slashes is cut
  // down to "/" and gives an empty string.
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  const size_t slash = p.find_last_of('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

// A group's report: where its tables first differ, when that was found,
// then compare's report on its reduced file; otherwise the other way round.
std::string report_text(const Group& g, const std::string& compared) {
  // rfind with position 0 is a prefix test. Both conditions are needed: a text can begin with
  // kWhereHead and still say that the place was not found.
  const bool found =
      g.where.rfind(kWhereHead, 0) == 0 && g.where.find(": not found: ") == std::string::npos;
  return found ? g.where + "\n" + compared : compared + g.where;
}

}  // namespace

// Writes at most one line a second unless forced, so it can be called after every batch. The time
// of the last line is kept in last_progress, which run() also reads to decide on a closing line.
void Hunt::progress(bool force) {
  const double t = now_seconds();
  if (!force && t - last_progress < 1) return;
  last_progress = t;
  std::fprintf(stderr, "hunt: %llu files, %llu failing, %zu groups, %.1f s\n",
               static_cast<unsigned long long>(files), static_cast<unsigned long long>(failing),
               groups.size(), t - start);
}

// Runs the trials, judges each in detail as it finishes and hands the verdict to judged with the
// trial's index. The result says whether the hunt may go on. When it is false some trials may
// never have been judged, so callers that need to know record the indices they were given.
bool Hunt::run_batch(std::vector<Trial>& trials,
                     const std::function<void(size_t, const Verdict&)>& judged) {
  const int sig = runner->run(trials, [&](size_t i) {
    const Verdict v = judge(trials[i], opt.limits, true);
    // A reference side that did not exit by itself, or whose output could not be read, leaves
    // nothing to compare with. The callback returns before judged sees the verdict, and trouble
    // later makes run() return kStatusTrouble even if groups were found.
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

// Turns the runner's result into "go on" or a recorded reason. Zero means the batch ran through,
// though a pending interrupt still ends the hunt. Values other than the two Runner constants are
// taken as signal numbers and kept in interrupt.
bool Hunt::stop_reason(int sig) {
  if (sig == 0) return !interrupted();
  if (sig == Runner::kOutOfTime) {
    stopped_by = "time";
  } else if (sig == Runner::kStopped) {
    stopped_by = "error";
  } else {
    interrupt = sig;
  }
  // Tested last so that an interrupt replaces a time or error reason noted just above.
  if (interrupted()) stopped_by = "interrupt";
  return false;
}

// Runs each loaded group's reduced file once and sets its state from the verdict. With no groups
// there is nothing to run and the hunt simply goes on. This happens before any file is generated,
// but after the deadline is set, so it uses up part of the hunt's time.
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
    // Fixed is the starting assumption. Any signature the group has absorbed brings it back to
    // still_fails, not just the one it was founded on, since all of them count as ways the same
    // fault shows.
    g.state = Group::fixed;
    for (const Finding& f : findings_of(v, trials[i])) {
      if (g.absorbed.count(f.signature) != 0) g.state = Group::still_fails;
    }
    g.report = report_text(g, verdict_text("reduced.req", v));
  });
  for (size_t i = 0; i < groups.size(); ++i) {
    Group& g = groups[i];
    if (!ran[i]) {
      // Counting an unchecked group as failing keeps the exit status from claiming that every
      // earlier group is fixed. Its saved directory is left as it was, because save is skipped.
      g.state = Group::still_fails;  // not known otherwise
      continue;
    }
    std::fprintf(stderr, "hunt: group %d (%s): %s\n", g.number, g.signature.c_str(),
                 g.state == Group::fixed ? "fixed" : "fails still");
    save(g);
  }
  return go_on;
}

// Builds a group from a finding whose signature is not known yet: reduce, localize, merge into a
// group with the same key if there is one, else reduce to the trigger, check once more and save.
// Returns whether the hunt may go on. With reduce false it skips every step that runs trials and
// returns false.
bool Hunt::new_group(const std::string& content, const std::string& profile, uint64_t seed,
                     const Finding& f, const Verdict& v, const Trial& t, bool reduce) {
  Group g;
  g.number = 1;
  // One above the highest number in use, not the count of groups: with groups 1 and 4 loaded, the
  // next is 5, so no existing number is taken twice.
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
    // The reduction's cap never extends the hunt. With 10 s left and a reduce_time of 60, the
    // reduction gets 10 s. The hunt's own deadline must be put back afterwards, or the following
    // batches would stop at the shorter one.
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
    // A positive stopped_by is a signal number, so the hunt ends here, but the partly reduced
    // lines are still kept and the group is still saved below.
    interrupt = r.stopped_by;
    g.reduced_note = "partly (interrupted)";
    go_on = false;
    stopped_by = "interrupt";
  } else if (r.stopped_by == Runner::kOutOfTime) {
    // Both limits end the reduction with kOutOfTime, so the clock tells them apart. Only when the
    // whole hunt's time is up does the hunt stop; after the reduction's own cap it goes on with
    // the partly reduced file.
    const bool all_time = now_seconds() >= deadline;
    g.reduced_note = all_time ? "partly (--time ran out)" : "partly (--reduce-time ran out)";
    if (all_time) go_on = false;
  } else if (!r.complete) {
    g.reduced_note = "partly";
  }
  g.refined = op_types_text(request_op_types(g.reduced));
  // The signature serves as the key until localize has run, so group_with_key has something to
  // look for even when that step is skipped.
  g.key = g.signature;
  g.absorbed[g.signature] = 1;
  if (go_on) go_on = localize(g);
  // A fault whose tables first differ where a known group's do is that
  // group's: the new signature is one more way it shows.
  const size_t same = group_with_key(g.key);
  // An index equal to groups.size() means no group has this key. Otherwise the new group g is
  // dropped, reduced file included, and only its signature is handed over.
  if (same != groups.size()) {
    Group& o = groups[same];
    ++o.absorbed[g.signature];
    // From here on run() finds this signature at once and only counts it, so it is not reduced a
    // second time.
    by_signature[g.signature] = same;
    std::fprintf(stderr, "hunt: %s is group %d's (%s)\n", g.signature.c_str(), o.number,
                 g.key.c_str());
    save(o);
    return go_on;
  }
  // Done after the merge test, so no time is spent on the trigger of a group that is about to be
  // dropped.
  if (go_on) go_on = reduce_to_trigger(g);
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
      // One file can show several findings, so it is enough that one of them still has the group's
      // signature.
      for (const Finding& cf : findings_of(cv, check[0])) shows |= cf.signature == g.signature;
      if (!shows) g.report += "(the candidate no longer shows " + g.signature + " on it)\n";
      // The number makes the name distinct for each group: group 3 gives ".3-kept".
      g.kept = keep_trial(dir, "." + std::to_string(g.number) + "-kept", check[0], "hunt");
    });
  }
  g.report = report_text(g, g.report);
  std::fprintf(stderr, "hunt: group %d: %zu of %llu lines left%s, %zu tests, %.1f s\n", g.number,
               request_count(g.reduced), static_cast<unsigned long long>(lines),
               g.reduced_note.empty() ? "" : (", " + g.reduced_note).c_str(), r.tests,
               r.seconds);
  // The index is taken before push_back, when size() is still the position the group will get, and
  // the signature is read before g is moved from. After the move only groups.back() may be used.
  by_signature[g.signature] = groups.size();
  groups.push_back(std::move(g));
  save(groups.back());
  return go_on;
}

// Sets up the candidate, directory and runner, then starts the clock, so preparation does not
// count against the time limit. Saved groups are loaded and run again first; after that, batches
// are generated, run and sorted into groups until a limit, an interrupt or an error ends the loop.
// The summary is printed for each of those ends.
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
    // The last batch shrinks to what is left: with 10 files allowed and 4 jobs, the batches are 4,
    // 4 and 2. The check above guarantees that files is below max_files, so the subtraction cannot
    // wrap.
    if (max_files != 0) n = std::min<uint64_t>(n, max_files - files);
    std::vector<Trial> trials(n);
    std::vector<std::string> contents(n), names(n);
    std::vector<uint64_t> seeds(n);
    for (uint64_t i = 0; i < n; ++i) {
      names[i] = profiles[next_profile];
      seeds[i] = seed;
      if (!generate(names[i], seed, contents[i])) return kStatusTrouble;
      trials[i].content = contents[i];
      // The seed moves on only after every profile has used it. With profiles a and b and first
      // seed 7, the files are a 7, b 7, a 8, b 8. Both counters live outside the loop, so a batch
      // may end in the middle of a seed.
      if (++next_profile == profiles.size()) next_profile = 0, ++seed;
    }
    // Findings of the batch, handled in file order once it has run.
    std::vector<std::vector<std::pair<Finding, Verdict>>> found(n);
    std::vector<bool> ran(n, false);
    std::vector<Trial> kept(n);
    // The callback only collects. new_group runs trials on the same runner, so it must wait until
    // this run has returned.
    go_on = run_batch(trials, [&](size_t i, const Verdict& v) {
      ran[i] = true;
      if (v.kind == Verdict::same) return;
      for (const Finding& f : findings_of(v, trials[i])) found[i].emplace_back(f, v);
      // Only the candidate's side is copied, which is all property_of reads from the trial.
      kept[i].candidate = trials[i].candidate;
    });
    for (uint64_t i = 0; i < n; ++i) {
      // A batch cut short leaves some files unjudged. They count neither as tried nor as failing.
      if (!ran[i]) continue;
      ++files;
      if (found[i].empty()) continue;
      ++failing;
      std::set<size_t> counted;  // a file counts once for each group it shows
      for (const auto& [f, v] : found[i]) {
        const auto it = by_signature.find(f.signature);
        if (it != by_signature.end()) {
          // Looked up afresh for each finding: a push_back in new_group may move the groups, so a
          // reference must not be kept across iterations.
          Group& g = groups[it->second];
          ++g.absorbed[f.signature];
          // absorbed counts every finding of a signature, while files goes up once per group for
          // this file, however many of its findings belong there.
          if (counted.insert(it->second).second) ++g.files;
          continue;
        }
        // After ptsim itself has failed, known signatures are still counted but no new group is
        // begun.
        if (trouble) continue;
        // Once the hunt has stopped, a new signature is kept unreduced.
        if (!new_group(contents[i], names[i], seeds[i], f, v, kept[i], go_on)) go_on = false;
        // new_group has registered the signature, under a new group or an existing one. If a
        // file's trace finding made group 2 and its result finding then merges into group 2, the
        // second insert fails and the file still counts once.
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
  // Prints closing totals unless a line came out within the last 0.05 s, which would most likely
  // repeat them.
  if (last_progress < now_seconds() - 0.05) progress(true);
  for (Group& g : groups) {
    // An earlier group that no file of this run showed has no new counts to write, so its
    // directory is left alone.
    if (!g.earlier || g.files != 0) save(g);  // the counts of this run
  }
  if (!emit(opt.json ? summary_json() : summary_text())) return kStatusTrouble;
  // Trouble is tested before the groups, so a failure of ptsim itself is not reported as a
  // difference of the candidate.
  if (trouble) return kStatusTrouble;
  for (const Group& g : groups) {
    if (g.state != Group::fixed) return kStatusDiffer;
  }
  return kStatusOk;
}

// Writes the request file into an anonymous memory file, which needs no name on disk and vanishes
// when closed. The offset must go back to 0 before reading, because writing left it at the end.
// Close-on-exec keeps the descriptor out of programs started later.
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

// Adds this file to the count of each corner it reaches, once however often it does: a corner
// reached five times adds 1. It rewinds first because generate has just read the descriptor to its
// end.
bool Hunt::count_corners(int fd) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return false;
  const FileCoverage fc = cover_request_file(fd);
  for (size_t c = 0; c < kCornerCount; ++c) corner_files[c] += fc.times[c] != 0;
  return fc.read_error == 0;
}

namespace {

// hunt's command line, read into h.
CommandLine hunt_command_line(Hunt& h) {
  // The options write straight into h through captured references, so h must outlive the returned
  // CommandLine and must not be moved while it is in use.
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
          // Clearing first makes the given list replace the default, and a repeated --profile
          // replace the earlier one.
          h.profiles.clear();
          const std::vector<std::string_view> known = gen_profiles();
          size_t at = 0;
          for (;;) {
            const size_t comma = value.find(',', at);
            // For "a,b" the first pass takes "a" and continues at 2. The second finds no comma,
            // and the huge length that npos gives is clamped by substr to the rest. An empty name,
            // as after a trailing comma, is looked up like any other.
            const std::string_view name = value.substr(at, comma - at);
            if (std::find(known.begin(), known.end(), name) == known.end()) {
              return unknown_profile(name);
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
          // Reuses number_option's own parsing, bound to h.first_seed, and adds only the note that
          // the seed was given, which keeps run_hunt from drawing one over it.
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
  // Static because the returned options keep references to it after this function has returned.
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
  // Needs the operand, so the default is filled in after parsing: "./build/cand" gives
  // "hunt-cand", created relative to the working directory.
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

// A const object at namespace scope is local to its file by default in C++; extern lets other
// files refer to it.
extern const Subcommand kHuntCommand{
    "hunt", hunt_unbound,
    "generate, compare and reduce until time is up: another implementation's\n"
    "faults, one reduced file each", 5, run_hunt};

}  // namespace ptsim::inspect
