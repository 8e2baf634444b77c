// The rules of an access as explain reads them: each page's walk, where it
// stopped and which permission it lacked.
#include "view/explain_rules.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "format/diagnostics.h"
#include "format/ops.h"
#include "format/trace.h"
#include "replay/entries.h"
#include "replay/refusal_text.h"

namespace ptsim::inspect::rule_book {

// The trace line of an access's outcome for one process.
bool is_access_outcome(std::string_view line) {
  return line.starts_with(trace::kAccessOk) || line.starts_with(trace::kAccessFailed);
}

namespace {

uint64_t hex_number(std::string_view s) {
  if (s.starts_with("0x")) s.remove_prefix(2);
  uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v, 16);
  return v;
}

// What let one page's access through: the entry that translated it and the
// permissions it gives, and the bit the access set in it (a write sets d,
// any other access a).  marks holds the entries earlier pages of the same
// access have marked, as they are now (pages of one huge page share an
// entry).
void allowed(const Request& q, int pid, int level, uint64_t index,
             std::vector<std::pair<int, uint64_t>>& marks, const Entries& e, Part& part) {
  const int slot = slot_id(pid, level, static_cast<int>(index));
  auto it = std::find_if(marks.begin(), marks.end(), [&](const auto& m) { return m.first == slot; });
  if (it == marks.end()) {
    marks.emplace_back(slot, e.before(pid, level, index));
    it = marks.end() - 1;
  }
  const PageTableEntry entry{it->second};
  Params p;
  p.entry = entry_name(level, index);
  const int32_t need =
      access_error(MemAccessReq{q.r, q.w, q.x, q.u}, PTEAttribute(uint8_t{0}));
  const auto say = [&](DecisionId d) { part.lines.push_back("      " + fill(kDecisions[d], p)); };
  if (need == 0) {
    say(kAccessChecksNothing);
  } else {
    p.needed = needed_of(need);
    say(kAccessGives);
  }
  if (level == 2 && (entry.raw & (PTE_R | PTE_W | PTE_X)) == 0) say(kAccessOnlyV);
  const uint8_t mark = q.w ? PTE_D : PTE_A;
  p.what = q.w ? "d" : "a";
  p.why = q.w ? "a write sets d, not a" : "an access that is not a write sets a";
  say((entry.raw & mark) != 0 ? kAccessMarkedAlready : kAccessMarks);
  it->second |= mark;
}

}  // namespace

// One process's part of an access, from its lines of the trace: the pages
// named by the cur_va lines, paired in order with the lines that end a
// page's walk.
void explain_access_part(const Request& q, int pid, const std::vector<std::string_view>& trace,
                         std::string_view result_line, const Entries& e, Part& part) {
  part.pid = pid;
  std::vector<uint64_t> pages;
  struct End {
    int level;
    int32_t err;
  };
  std::vector<End> ends;
  std::string outcome;
  for (const std::string_view line : trace) {
    if (line.starts_with(trace::kCurVa)) {
      pages.push_back(hex_number(line.substr(std::strlen(trace::kCurVa))));
    } else if (line.starts_with(trace::kInvalidLv0)) {
      ends.push_back({0, -1});
    } else if (line.starts_with(trace::kInvalidLv1)) {
      ends.push_back({1, -1});
    } else if (line.starts_with(trace::kCheckLv2) || line.starts_with(trace::kCheckHuge)) {
      const uint32_t err = static_cast<uint32_t>(hex_number(line.substr(line.rfind(' ') + 1)));
      ends.push_back({line.starts_with(trace::kCheckLv2) ? 2 : 1, static_cast<int32_t>(err)});
    } else if (is_access_outcome(line)) {
      outcome = std::string(line);
    }
  }
  int32_t status = 0;
  std::from_chars(result_line.data(), result_line.data() + result_line.size(), status);
  part.status = status;
  Params p;
  p.pid = std::to_string(pid);
  std::vector<std::pair<int, uint64_t>> marks;
  for (size_t k = 0; k < pages.size() && k < ends.size(); ++k) {
    // The first page is walked at the request's va, the others at their start.
    const uint64_t va = k == 0 ? q.va : pages[k];
    const End end = ends[k];
    part.lines.push_back("  page " + hex_of(pages[k]) + ":");
    std::string s;
    for (int level = 0; level <= end.level; ++level) {
      const uint64_t index = index_at(level, va);
      const int slot = slot_id(pid, level, static_cast<int>(index));
      part.consulted.push_back(slot);
      if (!s.empty()) part.lines.push_back(s);
      s = "    " + describe(level, index, e.before(pid, level, index));
      if (level == end.level && end.err != 0) part.stops.push_back(slot);
    }
    const uint64_t end_index = index_at(end.level, va);
    part.walk.pages.push_back({pages[k], slot_id(pid, end.level, static_cast<int>(end_index)),
                               end.err == 0});
    if (end.err == 0) {
      s += end.level == 1 ? " -> a huge page, translated" : " -> translated";
      part.lines.push_back(s);
      allowed(q, pid, end.level, end_index, marks, e, part);
      continue;
    }
    s += "  <- stops here";
    part.lines.push_back(s);
    p.va = hex_of(va);
    if (end.level < 2 && end.err == -1) {
      part.rules.push_back(end.level == 0 ? kInvalidLv0 : kInvalidLv1);
    } else if (end.err == -1) {
      part.rules.push_back(kAccessNoTranslation);
    } else {
      p.needed = needed_of(-end.err);
      p.level = end.level == 1 ? "huge lv1" : "lv2";
      p.bits = std::to_string(-end.err);
      part.rules.push_back(kAccessDenied);
    }
    part.lines.push_back("  " + fill(kRules[part.rules.back()].says, p));
  }
  part.lines.push_back(status == 0 ? "  access OK" : "  access failed: " + std::to_string(status));
  part.walk.pid = pid;
  part.walk.outcome = outcome;
}

}  // namespace ptsim::inspect::rule_book
