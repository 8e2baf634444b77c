// Where a group's tables first differ: its reduced file's prefixes, each
// followed by the probes, run on both sides, and the first that leaves the
// tables different named the group's trigger.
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

// ptsim's explanation of request line line_no of the reduced file lines,
// from this program's explain run on it: at most kExplainedLines lines, each
// indented by indent, blank ones left out (a report's part holds none);
// "" when explain gave nothing.
std::string explanation_of(const std::vector<std::string>& lines, uint64_t line_no,
                           const std::string& indent) {
  const int fd = ::memfd_create("hunt-explain", MFD_CLOEXEC);
  if (fd < 0) return "";
  std::string text;
  const bool ok = write_all(fd, joined_lines(lines)) && ::lseek(fd, 0, SEEK_SET) == 0 &&
                  run_this_program("", {"explain", "/dev/stdin", std::to_string(line_no)}, fd,
                                   &text);
  ::close(fd);
  if (!ok) return "";
  std::string out;
  size_t shown = 0, more = 0;
  for (const std::string& l : split_lines(text)) {
    if (l.empty()) continue;
    if (shown == kExplainedLines) {
      ++more;
      continue;
    }
    out += indent + l + "\n";
    ++shown;
  }
  if (more != 0) {
    out += indent + "... and " + std::to_string(more) + " more lines (explain reduced.req " +
           std::to_string(line_no) + ")\n";
  }
  return out;
}

}  // namespace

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
            " of reduced.req: " + t.text + "\n";
  const std::string explained = explanation_of(g.reduced, t.line_no, "    ");
  if (!explained.empty()) {
    g.where += "  what ptsim did there (explain reduced.req " + std::to_string(t.line_no) +
               "):\n" + explained;
  }
  g.where += "  (found in " + std::string(cost) + ": each prefix of the file, then requests "
             "that show every entry)\n  " + g.key + "\n";
  for (size_t i = 0; i < t.entries.size() && i < kShownEntries; ++i) {
    g.where += "  " + entry_difference_text(t.entries[i]) + "\n";
  }
  if (t.entries.size() > kShownEntries) {
    g.where += "  ... and " + std::to_string(t.entries.size() - kShownEntries) +
               " more entries\n";
  }
  return go_on;
}

}  // namespace ptsim::inspect

namespace ptsim::inspect {

bool Hunt::reduce_to_trigger(Group& g) {
  if (!g.trigger) return true;
  const double began = now_seconds();
  std::vector<std::string> prefix(g.reduced.begin(),
                                  g.reduced.begin() + static_cast<long>(g.trigger->line_no));
  Property p;
  p.suffix = probe_requests(ProbeSet::a);
  const size_t suffix_size = p.suffix.size();
  // Holds when the file's last request has the trigger's op_type and the
  // probes after it show the trigger's entries: the key says both.
  p.also = [key = g.key, suffix_size](const Trial& t, const Verdict&) {
    if (t.expected.kind != RunEnd::exited || t.read_error != 0 || !t.candidate_ran ||
        t.content.size() < suffix_size) {
      return false;
    }
    const std::vector<int> ops =
        request_op_types(split_lines(t.content.substr(0, t.content.size() - suffix_size)));
    if (ops.empty()) return false;
    std::string text;
    auto tables = std::make_unique<ProbedTables[]>(2);
    if (!trace_of(t, false, text) || !decode_probe_trace(text, ProbeSet::a, tables[0]) ||
        !trace_of(t, true, text) || !decode_probe_trace(text, ProbeSet::a, tables[1])) {
      return false;
    }
    const std::vector<EntryDifference> entries = entry_differences(tables[0], tables[1]);
    return !entries.empty() && trigger_signature(ops.back(), entries) == key;
  };
  runner->set_deadline(std::min(deadline, now_seconds() + reduce_time));
  Reduction r = reduce_content(*runner, opt.jobs, joined_lines(prefix), p, 0, false);
  runner->set_deadline(deadline);
  if (r.stopped_by > 0) {
    interrupt = r.stopped_by;
    stopped_by = "interrupt";
    return false;
  }
  // The file alone, without the probes: does it show the fault by itself?
  std::vector<Trial> alone(1);
  alone[0].content = joined_lines(r.lines);
  std::string shows = "not run alone (no time left)";
  const bool go_on = run_batch(alone, [&](size_t, const Verdict& v) {
    shows = v.kind == Verdict::same
                ? "alone it shows no difference: it needs the probes after it"
                : "alone it differs too";
  });
  char cost[96];
  std::snprintf(cost, sizeof cost, "%zu runs, %.1f s", r.tests + 1, now_seconds() - began);
  g.trigger_reduced = std::move(r.lines);
  const size_t n = request_count(g.trigger_reduced);
  g.where += std::string("  ") + kTriggerReduced + ": " + std::to_string(n) +
             (n == 1 ? " request line that keeps" : " request lines that keep") +
             " this trigger's op_type and entries after the probes (" +
             (r.complete ? "" : "partly reduced, ") + cost + "); " + shows + "\n";
  return go_on;
}

}  // namespace ptsim::inspect
