// hunt's summary: a line per group and the totals, in words or as JSON.
#include <cstdio>
#include <string>
#include <vector>

#include "base/json.h"
#include "cover/corners.h"
#include "gen/gen.h"
#include "hunt/hunt.h"
#include "hunt/hunt_signature.h"
#include "replay/entries.h"

namespace ptsim::inspect {

size_t Hunt::corners_reached(std::vector<const char*>& missing) const {
  size_t reached = 0;
  for (size_t c = 0; c < kCornerCount; ++c) {
    if (corner_files[c] != 0) {
      ++reached;
    } else {
      missing.push_back(kCorners[c].name);
    }
  }
  return reached;
}

std::string Hunt::cover_text() const {
  std::vector<const char*> missing;
  const size_t reached = corners_reached(missing);
  std::string s = "corners: " + std::to_string(reached) + " of " +
                  std::to_string(kCornerCount) + " reached by the generated files";
  if (missing.empty()) return s + "\n";
  s += "; none reached:";
  for (const char* m : missing) s += std::string(" ") + m;
  return s + "\n";
}

std::string Hunt::state_text(const Group& g) const {
  if (g.state == Group::fixed) return "fixed";
  if (g.earlier) return "fails still";
  return "new";
}

std::string Hunt::tail_text() const {
  size_t fixed = 0, earlier = 0;
  for (const Group& g : groups) {
    earlier += g.earlier;
    fixed += g.state == Group::fixed;
  }
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.1f", now_seconds() - start);
  std::string s = std::to_string(files) + " files (";
  for (size_t i = 0; i < profiles.size(); ++i) {
    if (i != 0) s += ",";
    s += profiles[i];
  }
  s += ", seeds " + std::to_string(first_seed) + "-" +
       std::to_string(first_seed + (files == 0 ? 0 : (files - 1) / profiles.size())) + ", " +
       std::to_string(lines) + " lines), " + std::to_string(failing) + " failing, " +
       std::to_string(groups.size() - fixed) + " failing groups";
  if (earlier != 0) {
    s += " (" + std::to_string(earlier) + " from earlier runs, " + std::to_string(fixed) +
         " fixed)";
  }
  s += ", " + std::string(secs) + " s, stopped by " + stopped_by + ", " +
       (opt.limits.sandbox ? "sandboxed" : "not sandboxed") + "\n";
  return s;
}

std::string Hunt::summary_text() const {
  if (groups.empty()) {
    return "no difference found\n" + tail_text() + (cover ? cover_text() : std::string());
  }
  std::vector<std::vector<std::string>> rows;
  rows.push_back({"group", "signature", "files", "lines", "seed", "state", "path"});
  for (const Group& g : groups) {
    std::string lines_text = std::to_string(request_count(g.reduced));
    if (!g.reduced_note.empty()) lines_text += " (partly)";
    rows.push_back({std::to_string(g.number), g.trigger ? g.key : g.signature + "; " + g.refined,
                    std::to_string(g.files), lines_text,
                    g.profile + " " + std::to_string(g.seed), state_text(g),
                    escaped(dir + "/" + g.dir)});
  }
  std::vector<size_t> width(rows[0].size(), 0);
  for (const auto& r : rows) {
    for (size_t k = 0; k < r.size(); ++k) width[k] = std::max(width[k], r[k].size());
  }
  std::string s;
  for (const auto& r : rows) {
    std::string line;
    for (size_t k = 0; k < r.size(); ++k) {
      line += r[k];
      if (k + 1 < r.size()) line += std::string(width[k] - r[k].size() + 2, ' ');
    }
    s += line + "\n";
  }
  return s + tail_text() + (cover ? cover_text() : std::string());
}

std::string Hunt::summary_json() const {
  std::string s = "{\"files\": " + std::to_string(files) +
                  ", \"failing\": " + std::to_string(failing) + ", \"groups\": [";
  for (size_t i = 0; i < groups.size(); ++i) {
    const Group& g = groups[i];
    if (i != 0) s += ", ";
    s += "{\"group\": " + std::to_string(g.number) +
         ", \"signature\": " + json_string(g.key.empty() ? g.signature : g.key) +
         ", \"first_signature\": " + json_string(g.signature) + ", \"absorbed\": [";
    bool first = true;
    for (const auto& [sig, n] : g.absorbed) {
      s += std::string(first ? "" : ", ") + "{\"signature\": " + json_string(sig) +
           ", \"files\": " + std::to_string(n) + "}";
      first = false;
    }
    s += "], \"trigger\": ";
    if (g.trigger) {
      const Trigger& t = *g.trigger;
      s += "{\"line\": " + std::to_string(t.line_no) + ", \"text\": " + json_string(t.text) +
           ", \"op_type\": " + std::to_string(t.op_type) + ", \"entries\": [";
      for (size_t k = 0; k < t.entries.size(); ++k) {
        const EntryDifference& e = t.entries[k];
        s += std::string(k != 0 ? ", " : "") + "{\"pid\": " + std::to_string(e.pid) +
             ", \"level\": " + std::to_string(e.level) + ", \"index\": " +
             std::to_string(e.index) + ", \"ptsim\": " + json_string(hex_of(e.ptsim)) +
             ", \"candidate\": " + json_string(hex_of(e.candidate)) +
             ", \"upper_known\": " + (e.upper_known ? "true" : "false") + "}";
      }
      s += "]}";
    } else {
      s += "null";
    }
    s += ", \"op_types\": [";
    const std::vector<int> ops = request_op_types(g.reduced);
    for (size_t k = 0; k < ops.size(); ++k) {
      if (k != 0) s += ", ";
      s += std::to_string(ops[k]);
    }
    s += "], \"files\": " + std::to_string(g.files) +
         ", \"reduced_lines\": " + std::to_string(request_count(g.reduced)) +
         ", \"complete\": " + (g.reduced_note.empty() ? "true" : "false") +
         ", \"profile\": " + json_string(g.profile) + ", \"seed\": " + std::to_string(g.seed) +
         ", \"lines\": " + std::to_string(g.lines) +
         ", \"regenerate\": " + json_string(gen_command(g.profile, g.seed, g.lines)) +
         ", \"state\": \"" + (g.state == Group::fixed ? "fixed" : g.earlier ? "fails" : "new") +
         "\", \"path\": " + json_string(dir + "/" + g.dir) + "}";
  }
  char secs[32];
  std::snprintf(secs, sizeof secs, "%.1f", now_seconds() - start);
  s += "], \"first_seed\": " + std::to_string(first_seed) +
       ", \"random_seed\": " + (random_seed ? "true" : "false");
  s += ", \"seconds\": " + std::string(secs) + ", \"stopped_by\": \"" + stopped_by +
       "\", \"sandboxed\": " + (opt.limits.sandbox ? "true" : "false");
  if (cover) {
    std::vector<const char*> missing;
    const size_t reached = corners_reached(missing);
    s += ", \"corners\": {\"reached\": " + std::to_string(reached) +
         ", \"total\": " + std::to_string(kCornerCount) + ", \"missing\": [";
    for (size_t i = 0; i < missing.size(); ++i) {
      s += (i != 0 ? ", " : "") + json_string(missing[i]);
    }
    s += "]}";
  }
  s += "}\n";
  return s;
}

}  // namespace ptsim::inspect
