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

// Adds to missing without clearing it, so callers pass an empty vector. Each corner with a zero
// count in corner_files adds its name, so the result plus the names added is kCornerCount. The
// pointers come straight from kCorners and are not copies.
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

// The order of the tests matters: a group that is both fixed and from an earlier run reads
// "fixed". summary_json tests in the same order but writes "fails" where this says "fails still".
std::string Hunt::state_text(const Group& g) const {
  if (g.state == Group::fixed) return "fixed";
  if (g.earlier) return "fails still";
  return "new";
}

std::string Hunt::tail_text() const {
  size_t fixed = 0, earlier = 0;
  for (const Group& g : groups) {
    // Both additions count a bool as 0 or 1. The two totals can overlap, since a group may be
    // earlier and fixed at once.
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
  // The last seed follows from one seed serving one file of each profile: 10 files over 3 profiles
  // from seed 5 give 5 + 9 / 3, shown as "seeds 5-8". Zero files are handled apart, so that
  // neither files - 1 nor the division is evaluated then; with any files, profiles must not be
  // empty.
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
    // A group with a trigger is named by its key, which localize sets together with the trigger;
    // the others show their signature and its refinement.
    rows.push_back({std::to_string(g.number), g.trigger ? g.key : g.signature + "; " + g.refined,
                    std::to_string(g.files), lines_text,
                    g.profile + " " + std::to_string(g.seed), state_text(g),
                    escaped(dir + "/" + g.dir)});
  }
  // Widths are indexed by the header's columns, so a new column needs a cell in the header and in
  // every group's row.
  std::vector<size_t> width(rows[0].size(), 0);
  for (const auto& r : rows) {
    for (size_t k = 0; k < r.size(); ++k) width[k] = std::max(width[k], r[k].size());
  }
  std::string s;
  for (const auto& r : rows) {
    std::string line;
    for (size_t k = 0; k < r.size(); ++k) {
      line += r[k];
      // The width is the column's longest cell, so the subtraction cannot wrap. Under "group" (5
      // wide), "12" gets 5 - 2 + 2 = 5 spaces and the next column starts at offset 7. The last
      // column is not padded, which leaves no trailing blanks.
      if (k + 1 < r.size()) line += std::string(width[k] - r[k].size() + 2, ' ');
    }
    s += line + "\n";
  }
  return s + tail_text() + (cover ? cover_text() : std::string());
}

namespace {

// items, each already JSON, as a JSON list.
std::string json_list(const std::vector<std::string>& items) {
  std::string s = "[";
  // Nothing is quoted or escaped here, so strings must pass through json_string first. No items
  // give "[]".
  for (size_t i = 0; i < items.size(); ++i) s += (i != 0 ? ", " : "") + items[i];
  return s + "]";
}

std::string trigger_json(const Trigger& t) {
  std::vector<std::string> entries;
  for (const EntryDifference& e : t.entries) {
    // The entry values go out as text because many JSON readers hold numbers as doubles, which
    // lose bits above 2^53. When upper_known is false, only the flag byte was compared.
    entries.push_back(JsonObject()
                          .number("pid", e.pid)
                          .number("level", e.level)
                          .number("index", e.index)
                          .text("ptsim", hex_of(e.ptsim))
                          .text("candidate", hex_of(e.candidate))
                          .boolean("upper_known", e.upper_known)
                          .str());
  }
  // The line number counts from 1 over all lines of the reduced file, including those that are not
  // requests.
  return JsonObject()
      .number("line", t.line_no)
      .text("text", t.text)
      .number("op_type", t.op_type)
      .raw("entries", json_list(entries))
      .str();
}

}  // namespace

std::string Hunt::summary_json() const {
  std::vector<std::string> group_list;
  for (const Group& g : groups) {
    std::vector<std::string> absorbed, ops;
    for (const auto& [sig, n] : g.absorbed) {
      absorbed.push_back(JsonObject().text("signature", sig).number("files", n).str());
    }
    for (const int op : request_op_types(g.reduced)) ops.push_back(std::to_string(op));
    // "signature" is the key once there is one, while "first_signature" keeps the group's original
    // signature either way. "trigger" is always present, as null when none was named, and
    // "complete" is false exactly where the table adds "(partly)".
    group_list.push_back(
        JsonObject()
            .number("group", g.number)
            .text("signature", g.key.empty() ? g.signature : g.key)
            .text("first_signature", g.signature)
            .raw("absorbed", json_list(absorbed))
            .raw("trigger", g.trigger ? trigger_json(*g.trigger) : "null")
            .raw("op_types", json_list(ops))
            .number("files", g.files)
            .number("reduced_lines", static_cast<uint64_t>(request_count(g.reduced)))
            .boolean("complete", g.reduced_note.empty())
            .text("profile", g.profile)
            .number("seed", g.seed)
            .number("lines", g.lines)
            .text("regenerate", gen_command(g.profile, g.seed, g.lines))
            .text("state", g.state == Group::fixed ? "fixed" : g.earlier ? "fails" : "new")
            .text("path", dir + "/" + g.dir)
            .str());
  }
  char secs[32];
  // One decimal, such as "12.3", is also a valid JSON number, so the text is inserted below
  // unquoted.
  std::snprintf(secs, sizeof secs, "%.1f", now_seconds() - start);
  JsonObject o;
  o.number("files", files)
      .number("failing", failing)
      .raw("groups", json_list(group_list))
      .number("first_seed", first_seed)
      .boolean("random_seed", random_seed)
      .raw("seconds", secs)
      .text("stopped_by", stopped_by)
      .boolean("sandboxed", opt.limits.sandbox);
  // The "corners" member exists only when cover is set, so readers of the JSON must allow for its
  // absence.
  if (cover) {
    std::vector<const char*> missing;
    const size_t reached = corners_reached(missing);
    std::vector<std::string> names;
    for (const char* m : missing) names.push_back(json_string(m));
    o.raw("corners", JsonObject()
                         .number("reached", static_cast<uint64_t>(reached))
                         .number("total", static_cast<uint64_t>(kCornerCount))
                         .raw("missing", json_list(names))
                         .str());
  }
  return o.str() + "\n";
}

}  // namespace ptsim::inspect
