// The candidate's part of html's page data, as JSON.
#include "view/html_candidate.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <optional>
#include <string>

#include "base/inspect.h"
#include "base/json.h"
#include "format/ops.h"
#include "format/trace.h"
#include "page_table/entry.h"
#include "replay/replay.h"
#include "view/explain_rules.h"
#include "view/picture.h"

namespace ptsim::inspect::page {

namespace {

// The forms of a trace line that shows an entry's whole value: its text
// before the value, the level of the entry, and whether " err " and the
// check's result follow the value.
struct ValueForm {
  std::string_view prefix;
  int level;
  bool err;
};
// A level can have two forms, such as the plain lv2 line and the lv2 check. They stay apart
// because differing_entries compares two lines only when both match the same row here.
constexpr ValueForm kValueForms[] = {
    {trace::view(trace::kLv0), 0, false},      {trace::view(trace::kLv1), 1, false},
    {trace::view(trace::kLv2), 2, false},      {trace::view(trace::kCheckLv2), 2, true},
    {trace::view(trace::kCheckHuge), 1, true},
};

struct ShownValue {
  size_t form = 0;  // in kValueForms
  uint64_t value = 0;
};

// A hexadecimal number written as the trace writes one: digits only, all of s.
std::optional<uint64_t> trace_hex(std::string_view s) {
  uint64_t v = 0;
  const auto r = std::from_chars(s.data(), s.data() + s.size(), v, 16);
  // The pointer test matters because hex digits can begin ordinary words: in "attr 7 --> 3" the
  // parse takes "a" as 10 and stops at "t", so the text is refused. A value over 64 bits and a
  // "0x" prefix are refused too.
  if (s.empty() || r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// The value a trace line shows whole, and its form; nothing for any other
// line ("lv1 attr 7 --> 3" among them).
std::optional<ShownValue> shown_value(std::string_view line) {
  // The first prefix that matches decides. If the text after it is not a whole number, the line
  // shows no value and later forms are not tried.
  for (size_t f = 0; f < std::size(kValueForms); ++f) {
    const ValueForm& form = kValueForms[f];
    if (!line.starts_with(form.prefix)) continue;
    std::string_view rest = line.substr(form.prefix.size());
    if (form.err) {
      const size_t e = rest.find(trace::kErr);
      if (e == std::string_view::npos) return std::nullopt;
      rest = rest.substr(0, e);
    }
    const std::optional<uint64_t> v = trace_hex(rest);
    if (!v) return std::nullopt;
    return ShownValue{f, *v};
  }
  return std::nullopt;
}

constexpr uint64_t kEntriesOf[3] = {LV0_ENTRIES, LV1_ENTRIES, LV2_ENTRIES};

}  // namespace

// Walks ptsim's lines while tracking which process and address they belong to, since a value line
// gives only its level. Process, level and the index taken from the address make the slot, and the
// candidate's line at the same position supplies the other value.
std::vector<EntryDifference> differing_entries(const Request& q, std::string_view ptsim_trace,
                                               std::string_view candidate_trace) {
  const bool access = q.op_type == OP_MACC;
  if (!access && q.op_type != OP_MAP && q.op_type != OP_UNMAP) return {};
  const std::vector<std::string_view> ours = lines_of(ptsim_trace);
  const std::vector<std::string_view> theirs = lines_of(candidate_trace);
  // The process whose lines these are: for pid -1, a map or an unmap of the
  // next process starts with its lv0 line, an access's ends with its outcome.
  int pid = q.pid >= 0 ? q.pid : access ? 0 : -1;
  uint64_t va = q.va;
  std::map<int, EntryDifference> last;
  for (size_t j = 0; j < ours.size(); ++j) {
    const std::string_view line = ours[j];
    if (access && rule_book::is_access_outcome(line)) {
      if (q.pid < 0) ++pid;
      // A cur_va line may have moved va, so the next process's walk starts again from the
      // request's address.
      va = q.va;
      continue;
    }
    if (access && line.starts_with(trace::kCurVa)) {
      // A cur_va line that does not parse leaves the address as it was.
      va = trace_hex(line.substr(std::strlen(trace::kCurVa))).value_or(va);
      continue;
    }
    const std::optional<ShownValue> s = shown_value(line);
    if (!s) continue;
    const ValueForm& form = kValueForms[s->form];
    // The step comes before the slot is computed, so the lv0 line itself already counts for the
    // new process: with pid -1, the first lv0 line makes it 0 and the second makes it 1.
    if (!access && q.pid < 0 && form.level == 0) ++pid;
    const uint64_t index = rule_book::index_at(form.level, va);
    // Lines that fall outside the tables are skipped, including a map's or unmap's value line that
    // comes before the first lv0 line while pid is still -1.
    if (pid < 0 || pid >= NUM_PROCS || index >= kEntriesOf[form.level]) continue;
    const int slot = slot_id(pid, form.level, static_cast<int>(index));
    std::optional<ShownValue> c = j < theirs.size() ? shown_value(theirs[j]) : std::nullopt;
    if (c && c->form != s->form) c.reset();
    // A later line for the same slot replaces the earlier one. Where the candidate has no
    // comparable line, ptsim's value stands for both sides, so the entry counts as equal even if
    // an earlier line differed.
    last[slot] = EntryDifference{slot, j + 1, s->value, c ? c->value : s->value};
  }
  std::vector<EntryDifference> out;
  // The map is ordered by its key, which gives the result its order by slot.
  for (const auto& [slot, d] : last) {
    if (d.candidate != d.ptsim) out.push_back(d);
  }
  return out;
}

bool read_entries_file(const std::string& file, ProbedEntries& out) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  std::string content;
  const bool read = fd >= 0 && read_all(fd, content);
  // errno is saved before close, which may overwrite it.
  const int err = errno;
  if (fd >= 0) ::close(fd);
  if (!read) {
    file_error("html: cannot read --entries file", file, err);
    return false;
  }
  const std::vector<std::string_view> lines = lines_of(content);
  for (size_t n = 0; n < lines.size(); ++n) {
    std::vector<std::string_view> f;
    std::string_view rest = lines[n];
    while (!rest.empty()) {
      const size_t start = rest.find_first_not_of(' ');
      if (start == std::string_view::npos) break;
      rest = rest.substr(start);
      // find gives npos for the last field, and min turns that into the end of the text. Only
      // spaces separate fields, so a tab stays inside one.
      const size_t end = std::min(rest.find(' '), rest.size());
      f.push_back(rest.substr(0, end));
      rest = rest.substr(end);
    }
    // Always returns false, so a caller can report and leave in one statement. Entries of earlier
    // lines stay in out after a failure.
    const auto fail = [&](const std::string& what) {
      error("html: --entries file " + escaped(file) + ", line " + std::to_string(n + 1) + ": " +
            what);
      return false;
    };
    // A blank line has no fields and is refused here as well.
    if (f.size() != 5) return fail("not LINE PID LEVEL INDEX RAW");
    uint64_t line = 0, index = 0;
    if (!parse_line_number(f[0], line)) return fail("LINE is not a line number (1 or more)");
    // Decimal digits only, below limit: with limit 3, "2" passes, while "3", "-1" and "2x" give
    // nothing.
    const auto small = [](std::string_view s, uint64_t limit) {
      uint64_t v = 0;
      const auto r = std::from_chars(s.data(), s.data() + s.size(), v, 10);
      const bool whole = r.ec == std::errc{} && r.ptr == s.data() + s.size();
      return whole && v < limit ? std::optional<uint64_t>(v) : std::nullopt;
    };
    const std::optional<uint64_t> pid = small(f[1], NUM_PROCS), level = small(f[2], 3);
    if (!pid) return fail("PID is not 0, 1 or 2");
    if (!level) return fail("LEVEL is not 0, 1 or 2");
    // The level must be known good first, because it selects the limit for the index.
    if (const std::optional<uint64_t> i = small(f[3], kEntriesOf[*level])) {
      index = *i;
    } else {
      return fail("INDEX is not an entry of lv" + std::to_string(*level) + " (0 to " +
                  std::to_string(kEntriesOf[*level] - 1) + ")");
    }
    std::string_view raw = f[4];
    if (raw.starts_with("0x")) raw.remove_prefix(2);
    // The length limit also refuses values padded with zeros beyond 16 digits. A bare "0x" leaves
    // an empty text, which trace_hex refuses.
    const std::optional<uint64_t> v = raw.size() <= 16 ? trace_hex(raw) : std::nullopt;
    if (!v) return fail("RAW is not a 64-bit hexadecimal value");
    // Probes of one request line keep their file order, and repeated entries are not merged.
    out[line].push_back(ProbedEntry{
        slot_id(static_cast<int>(*pid), static_cast<int>(*level), static_cast<int>(index)), *v});
  }
  return true;
}

void add_probed_entries(std::vector<EntryDifference>& differ,
                        const std::vector<ProbedEntry>& probed, const TableValues& now) {
  for (const ProbedEntry& e : probed) {
    const auto named = [&](const EntryDifference& d) { return d.slot == e.slot; };
    // The test also sees entries added by this loop, so of several probes of one slot the first
    // that differs from ptsim's value is kept.
    if (std::any_of(differ.begin(), differ.end(), named)) continue;
    const uint64_t ours = now[static_cast<size_t>(e.slot)];
    if (ours != e.candidate) differ.push_back(EntryDifference{e.slot, 0, ours, e.candidate});
  }
  // Probed entries were appended at the end, so the order by slot has to be restored.
  std::sort(differ.begin(), differ.end(),
            [](const EntryDifference& a, const EntryDifference& b) { return a.slot < b.slot; });
}

// Call this after CandidateSide::finish, since the request cut last enters steps only then. The
// text starts with a comma because it continues an object that already has members.
std::string candidate_json(const CandidateSide& c, const std::string& request_path) {
  std::string out = ",\n\"candidate\": {\"dir\": " + json_string(c.outputs.dir) +
                    ", \"command\": " +
                    json_string(candidate_page_command(c.outputs.dir, request_path));
  const auto& st = c.outputs.text[static_cast<int>(Output::status)];
  out += ", \"status\": [" + json_string(c.expected[static_cast<int>(Output::status)]) + ", " +
         (st ? json_string(*st) : std::string("null")) + "]";
  uint64_t status_line = 0;
  for (const Difference& d : c.verdict.differences) {
    if (d.output == Output::status) status_line = d.request_line;
  }
  // A missing status output is written as null above and does not count as differing, so
  // status_line is null for it too.
  const bool status_differs =
      st && *st != c.expected[static_cast<int>(Output::status)];
  out += ", \"status_line\": " + std::string(status_differs ? std::to_string(status_line) : "null");
  out += ", \"no_result\": " + std::string(c.no_result ? "true" : "false");
  out += ", \"cut\": " + std::string(c.cut ? "true" : "false");
  // Each first_json is already JSON, either null or an array, so it goes in without quoting.
  out += ", \"first\": [" + c.first_json[0] + ", " + c.first_json[1] + ", " + c.first_json[2] +
         "], \"lines\": [";
  for (int k = 0; k < 3; ++k) out += (k > 0 ? ", " : "") + std::to_string(c.first_line[k]);
  out += "]";
  std::string safe;
  append_script_safe(safe, out);
  // steps and entries hold only their opening bracket until now. The brackets added here close
  // them, and the last brace closes the candidate object.
  return safe + ",\n\"steps\": " + c.steps + "],\n\"entries\": " + c.entries + "]}";
}

}  // namespace ptsim::inspect::page
