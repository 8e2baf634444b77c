// ptsim-inspect html: one self-contained page that steps through a request
// file, drawing the three processes' tables after each request and saying
// in words what each request did.
//
// The page holds the tables before its first request and, for each request,
// the slots it changed (old and new value), never a snapshot per request:
// the page's script applies those changes forward and backward.  Every
// value shown, every kind, every formatted column, the trace, the result
// block, the diagnostics and the explanation come from this replay through
// the library; the script only looks them up.
//
// The page is built once, in pieces that add up to about its own size, and
// written piece by piece; past kMaxPageBytes it is refused rather than made.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "base/inspect.h"
#include "base/json.h"
#include "base/options.h"
#include "base/signals.h"
#include "base/subcommand.h"
#include "format/refusals.h"
#include "format/result_block.h"
#include "judge/judge.h"
#include "replay/entries.h"
#include "replay/replay.h"
#include "run/runner.h"
#include "view/candidate.h"
#include "view/explain.h"
#include "view/html_candidate.h"
#include "view/html_page.h"
#include "view/page_text.h"
#include "view/picture.h"

namespace ptsim::inspect {

using namespace page;

namespace {

// The largest page written.  Headless Chromium opens a page of 200 MiB in
// about five seconds on a shared machine (the README gives the figures);
// past that a range is asked for.
constexpr uint64_t kMaxPageBytes = uint64_t{200} << 20;

// What --help says before the options.
constexpr const char* kHtmlAbout =
    "Replays REQUEST_FILE through ptsim's page tables and writes one self-contained\n"
    "HTML page (no network, no other files) that steps through its requests: for\n"
    "each, its line and text (tabs and trailing blanks made visible) with the\n"
    "comments above it, its op_type, an explanation in words (the va split into\n"
    "indices, the entries each operation looked at and where it stopped, the rule\n"
    "that made it fail, what it changed; as 'ptsim-inspect explain' prints it),\n"
    "its trace, its result lines, each labelled, its diagnostics, and the tables of\n"
    "processes 0, 1 and 2 after it, every entry coloured by the kind\n"
    "'ptsim-inspect state' gives it and the entries the request looked at\n"
    "outlined.  Move with the slider, the buttons or the arrow keys; #line=N in\n"
    "the page's address opens it at the request of line N.\n"
    "\n"
    "With --candidate DIR, DIR is what 'compare --keep' kept of another\n"
    "implementation's run on REQUEST_FILE (candidate.result, candidate.trace,\n"
    "candidate.diagnostics, candidate.status): the page shows the candidate's\n"
    "trace, result lines and diagnostics of each request beside ptsim's, marks\n"
    "the first line where each output differs, and opens at the request of the\n"
    "first difference.  An entry whose value the candidate's trace shows otherwise\n"
    "than ptsim's (a map's, an unmap's or a walk's line at the same place) is\n"
    "outlined in magenta, with the candidate's value beside ptsim's.  With\n"
    "--entries FILE, FILE's lines 'LINE PID LEVEL INDEX RAW' name more: entries\n"
    "whose value RAW (hexadecimal) in the candidate's tables after the request of\n"
    "line LINE probe requests showed (as hunt writes entries.txt), marked the same.\n";

// html's options, as given.
struct HtmlArgs {
  std::optional<std::string_view> candidate, entries, output, from, to;
};

CommandLine html_command_line(HtmlArgs& a) {
  return {"html",
          "REQUEST_FILE",
          kHtmlAbout,
          {value_option("--candidate", "DIR",
                        "show the candidate's outputs kept in DIR beside ptsim's", a.candidate),
           value_option("--entries", "FILE",
                        "with --candidate, also mark the candidate's entries FILE names",
                        a.entries),
           value_option("--output", "FILE", "write the page to FILE (default: standard output)",
                        a.output),
           value_option("--from", "LINE",
                        "first line of the page (earlier lines are replayed, not shown)", a.from),
           value_option("--to", "LINE", "last line of the page", a.to)},
          "A page is at most 200 MiB, which a browser opens in a few seconds; for a\n"
          "larger one choose a range with --from and --to.\n"
          "\n"
          "Exit status: 0 page written, 2 bad usage, unreadable input or a page too large.\n"};
}

CommandLine html_unbound() {
  static HtmlArgs unread;
  return html_command_line(unread);
}

const char* html_usage() {
  static const std::string usage = usage_text(html_unbound());
  return usage.c_str();
}

// Value ids: the page names every distinct (level, value) pair once, with
// the columns `state` prints for it, and refers to it by number.  Id 0 is
// the zero entry.
class ValueTable {
 public:
  ValueTable() : json_("[[\"empty\", \"-\", \"-\", " + json_string(flag_letters(0)) + ", " +
                       json_string(hex16_of(0)) + "]") {}

  // The id of value raw at level, made on first use.
  uint32_t id_of(int level, uint64_t raw) {
    if (raw == 0) return 0;
    auto [it, fresh] = ids_[level].try_emplace(raw, next_);
    if (fresh) {
      ++next_;
      const EntryRow row = entry_row(EntryView{0, level, 0, raw});
      json_ += ",\n[";
      for (size_t c = 2; c < kEntryColumns; ++c) {
        if (c > 2) json_ += ", ";
        json_ += json_string(row[c]);
      }
      json_ += ']';
    }
    return it->second;
  }
  const std::string& json() const { return json_; }  // without its closing bracket

 private:
  std::unordered_map<uint64_t, uint32_t> ids_[3];
  uint32_t next_ = 1;
  std::string json_;
};

// JSON values the page names once and refers to by number: explanation
// lines, sets of result labels.  Only their text in the page is kept: the
// index holds each one's place in it.
class StringTable {
 public:
  uint32_t id_of(std::string_view value) {
    scratch_.clear();
    append_script_safe(scratch_, value);
    const size_t h = std::hash<std::string_view>{}(scratch_);
    const auto [first, last] = index_.equal_range(h);
    for (auto it = first; it != last; ++it) {
      const Span& sp = spans_[it->second];
      if (std::string_view(json_).substr(sp.at, sp.len) == scratch_) return it->second;
    }
    const uint32_t id = static_cast<uint32_t>(spans_.size());
    if (id > 0) json_ += ",\n";
    spans_.push_back({json_.size(), scratch_.size()});
    json_ += scratch_;
    index_.emplace(h, id);
    return id;
  }
  const std::string& json() const { return json_; }  // the items, without brackets

 private:
  struct Span {
    size_t at, len;
  };
  std::unordered_multimap<size_t, uint32_t> index_;
  std::vector<Span> spans_;
  std::string json_, scratch_;
};

// Appends n in decimal.
void append_number(std::string& out, uint64_t n) {
  char buf[24];
  const auto r = std::to_chars(buf, buf + sizeof buf, n);
  out.append(buf, r.ptr);
}

// The step flags the page's jumps use.
constexpr unsigned kFailed = 1;   // the result shows a failure
constexpr unsigned kRefusal = 2;  // a diagnostic, an operation's refusal message, or the line
                                  // ptsim stops at

// Whether the result of a request shows a failure: a maintenance block "1"
// then "-1", or an access line with a negative status.
bool result_failed(Replay::Kind kind, std::string_view result) {
  const std::vector<std::string_view> lines = lines_of(result);
  if (kind == Replay::Kind::maintenance) {
    int32_t follow = 0;
    return !lines.empty() && read_block_header(lines[0], follow) && follow == kFailureLines;
  }
  for (const std::string_view line : lines) {
    int32_t ret = 0;
    uint64_t pa = 0;
    if (read_access_line(line, ret, pa) && ret < 0) return true;
  }
  return false;
}

// Whether the trace holds an operation's refusal ("name:number ERROR.").
bool has_refusal_message(std::string_view trace) {
  return trace.find(kRefusalEnd) != std::string_view::npos;
}

// What the page is made of, gathered during the replay.
struct PageData {
  std::string steps = "[";     // one array per request
  std::string offsets = "[0";  // where each request's changes start in delta
  std::string delta = "[";     // slot, old id, new id for every change
  uint64_t changes = 0;
  uint64_t requests = 0;
  ValueTable values;
  StringTable lines, labels;
  std::string comments;  // the comment lines since the last request
  CandidateSide* candidate = nullptr;
  ProbedEntries probed;  // --entries, by line; each line's taken when its request is

  uint64_t bytes() const {
    uint64_t n = steps.size() + offsets.size() + delta.size() + values.json().size() +
                 lines.json().size() + labels.json().size();
    if (candidate != nullptr) n += candidate->steps.size() + candidate->entries.size();
    return n;
  }
};

void append_slots(std::string& st, const std::vector<int>& slots) {
  st += '[';
  for (size_t i = 0; i < slots.size(); ++i) {
    if (i > 0) st += ',';
    append_number(st, static_cast<uint64_t>(slots[i]));
  }
  st += ']';
}

// An access's walk as the page draws it: per process [pid, its outcome
// line, [[va, slot, ok], ...]].
void append_walks(std::string& st, const std::vector<Walk>& walks) {
  st += '[';
  for (size_t w = 0; w < walks.size(); ++w) {
    if (w > 0) st += ", ";
    st += '[';
    append_number(st, static_cast<uint64_t>(walks[w].pid));
    st += ", ";
    append_string(st, walks[w].outcome);
    st += ", [";
    for (size_t k = 0; k < walks[w].pages.size(); ++k) {
      const WalkedPage& p = walks[w].pages[k];
      if (k > 0) st += ", ";
      st += '[';
      append_string(st, hex_of(p.va));
      st += ", ";
      append_number(st, static_cast<uint64_t>(p.slot));
      st += p.ok ? ", 1]" : ", 0]";
    }
    st += "]]";
  }
  st += ']';
}

// Appends one request's step: [line, kind, text, trace, result, diagnostics,
// flags, walk, comments, op_type, explanation line ids, va, consulted slots,
// stopping slots, result labels id], and its changes.
void add_step(PageData& page, const Replay::Step& s, std::string_view trace,
              std::string_view result, std::string_view diag, TableValues& seen) {
  const std::vector<SlotChange> changes = take_changes(seen);
  const Explanation x = explain_step(s, StepOutputs{trace, diag, result}, changes);
  const char* kind = s.kind == Replay::Kind::access      ? "a"
                     : s.kind == Replay::Kind::refused ? "r"
                                                        : "m";
  unsigned flags = 0;
  if (s.kind != Replay::Kind::refused && result_failed(s.kind, result)) flags |= kFailed;
  if (s.kind == Replay::Kind::refused || !diag.empty() || has_refusal_message(trace)) {
    flags |= kRefusal;
  }
  std::string& st = page.steps;
  if (page.requests > 0) st += ",\n";
  st += '[';
  append_number(st, s.line_no);
  st += ", \"";
  st += kind;
  st += "\", ";
  append_string(st, s.text);
  st += ", ";
  append_string(st, trace);
  st += ", ";
  append_string(st, s.kind == Replay::Kind::refused ? "ptsim stops here: " + s.why
                                                    : std::string(result));
  st += ", ";
  append_string(st, diag);
  st += ", ";
  append_number(st, flags);
  st += ", ";
  if (s.kind == Replay::Kind::access) {
    append_walks(st, x.walks);
  } else {
    st += '0';
  }
  st += ", ";
  append_string(st, page.comments);
  page.comments.clear();
  st += ", ";
  st += s.kind == Replay::Kind::refused ? std::string("-1") : std::to_string(s.req.op_type);
  st += ", [";
  for (size_t i = 0; i < x.lines.size(); ++i) {
    if (i > 0) st += ',';
    append_number(st, page.lines.id_of(json_string(x.lines[i])));
  }
  st += "], ";
  if (x.va) {
    st += '[';
    append_string(st, hex_of(x.va->va));
    for (const uint64_t n : {x.va->i0, x.va->i1, x.va->i2, x.va->offset}) {
      st += ',';
      append_number(st, n);
    }
    st += ',';
    append_number(st, page.lines.id_of(json_string(x.va->bits[0] + " " + x.va->bits[1] + " " +
                                                   x.va->bits[2] + " " + x.va->bits[3])));
    st += ']';
  } else {
    st += '0';
  }
  st += ", ";
  append_slots(st, x.consulted);
  st += ", ";
  append_slots(st, x.stops);
  st += ", ";
  std::string labels = "[";
  for (const std::string& l : result_labels(s, result)) {
    if (labels.size() > 1) labels += ", ";
    labels += json_string(l);
  }
  append_number(st, page.labels.id_of(labels + "]"));
  st += ']';
  ++page.requests;

  for (const SlotChange& c : changes) {
    const int level = slot_at(c.slot).level;
    std::string& d = page.delta;
    if (page.changes > 0) d += ',';
    append_number(d, static_cast<uint64_t>(c.slot));
    d += ',';
    append_number(d, page.values.id_of(level, c.before));
    d += ',';
    append_number(d, page.values.id_of(level, c.after));
    ++page.changes;
  }
  page.offsets += ',';
  append_number(page.offsets, 3 * page.changes);
}

// Appends the entries of the request cut last whose values the candidate's
// trace shows otherwise (see differing_entries), and those --entries names
// at its line, to the candidate's data.
void append_candidate_entries(PageData& page, const Replay::Step& s, std::string_view trace) {
  CandidateSide& c = *page.candidate;
  std::vector<EntryDifference> differ;
  if (s.kind != Replay::Kind::refused) {
    differ = differing_entries(s.req, trace, c.candidate_lines(0));
  }
  if (const auto it = page.probed.find(s.line_no); it != page.probed.end()) {
    add_probed_entries(differ, it->second, current_values());
    page.probed.erase(it);
  }
  if (c.entries.size() > 1) c.entries += ",\n";
  if (differ.empty()) {
    c.entries += '0';
    return;
  }
  c.entries += '[';
  for (size_t i = 0; i < differ.size(); ++i) {
    const EntryDifference& d = differ[i];
    const int level = slot_at(d.slot).level;
    if (i > 0) c.entries += ", ";
    c.entries += '[';
    append_number(c.entries, static_cast<uint64_t>(d.slot));
    c.entries += ',';
    append_number(c.entries, page.values.id_of(level, d.candidate));
    c.entries += ',';
    append_number(c.entries, page.values.id_of(level, d.ptsim));
    c.entries += ',';
    append_number(c.entries, d.line == 0 ? 0 : c.start_line(0) + d.line - 1);
    c.entries += ']';
  }
  c.entries += ']';
}

// Every slot's entry and va range as `state` prints them, by slot within a
// process (the same for every process).
std::string slots_json() {
  std::string out = "[";
  for (int i = 0; i < kSlotsPerProcess; ++i) {
    const Slot s = slot_at(i);
    const EntryRow row = entry_row(EntryView{0, s.level, s.index, 0});
    if (i > 0) out += ",";
    out += '[';
    out += json_string(row[0]) + "," + json_string(row[1]) + "]";
  }
  return out + "]";
}

// The tables before the page's first request, as slot, id pairs.
std::string base_json(const TableValues& values, ValueTable& ids) {
  std::string out = "[";
  for (int id = 0; id < kSlots; ++id) {
    const uint64_t raw = values[static_cast<size_t>(id)];
    if (raw == 0) continue;
    if (out.size() > 1) out += ",";
    out += std::to_string(id) + "," + std::to_string(ids.id_of(slot_at(id).level, raw));
  }
  return out + "]";
}

// Every kind with what it means, for the page's legend.
std::string legend_json() {
  std::string out = "[";
  for (const KindColour& k : kKindColours) {
    if (out.size() > 1) out += ", ";
    out += "[" + json_string(k.kind) + ", " + json_string(kind_meaning(k.kind)) + ", " +
           json_string(k.fill) + "]";
  }
  return out + "]";
}

struct Range {
  uint64_t from = 1;
  bool from_given = false;
  uint64_t to = 0;  // 0: to the end
};

// Builds the page's data into pieces, and the note that the replay stopped
// early (see stop_note) for after the page is written; the status to exit
// with when it cannot (an error reported), -1 when it can.
int replay_into(int fd, std::string_view path, const Range& range, PageData& page,
                std::string& head, std::string& note) {
  LibraryCapture capture;
  Replay rp(fd, true);
  Replay::Step step;
  CandidateSide* cand = page.candidate;
  // Lines before the range still count towards the outputs' lines, so that
  // the candidate's are cut where ptsim's are.
  while (rp.lines_read() + 1 < range.from && rp.step(step)) {
    const std::string t = capture.take_trace(), d = capture.take_diag(), r = rp.take_result();
    if (cand != nullptr) {
      const uint64_t n[3] = {count_lines(t), count_lines(r), count_lines(d)};
      cand->next(0, n, false, nullptr);
    }
  }
  TableValues seen = current_values();
  const std::string base = base_json(seen, page.values);
  while ((range.to == 0 || rp.lines_read() < range.to) && rp.step(step)) {
    std::string trace = capture.take_trace(), diag = capture.take_diag();
    std::string result = rp.take_result();
    if (step.kind == Replay::Kind::skipped) {
      if (step.text.starts_with("#")) page.comments += std::string(step.text) + "\n";
      continue;
    }
    if (step.kind == Replay::Kind::not_run) continue;
    if (cand != nullptr) {
      const uint64_t n[3] = {count_lines(trace), count_lines(result), count_lines(diag)};
      // ptsim's last lines, after the line it stops at, are the request
      // loop's: they go with that line.
      const bool rest = step.kind == Replay::Kind::refused;
      std::string ptsim_side[3];
      cand->next(page.requests + 1, n, rest, ptsim_side);
      append_candidate_entries(page, step, ptsim_side[0]);
      trace = std::move(ptsim_side[0]);
      if (step.kind != Replay::Kind::refused) result = std::move(ptsim_side[1]);
      diag = std::move(ptsim_side[2]);
    }
    add_step(page, step, trace, result, diag, seen);
    if (page.bytes() > kMaxPageBytes) {
      error("html: the page of " + escaped(path) + " from line " + std::to_string(range.from) +
            " grows past " + std::to_string(kMaxPageBytes >> 20) + " MiB at line " +
            std::to_string(step.line_no) +
            ", more than a browser opens in a few seconds: choose fewer lines with --from "
            "and --to (--from " + std::to_string(range.from) + " --to " +
            std::to_string(step.line_no - 1) + " fits)");
      return kStatusTrouble;
    }
  }
  if (rp.error() != 0) {
    file_error("cannot read request file", path, rp.error());
    return kStatusTrouble;
  }
  const uint64_t total = rp.lines_read();
  uint64_t past = 0;  // a line of the range that the file does not have
  if (range.to > total) {
    past = range.to;
  } else if (range.from_given && range.from > total) {
    past = range.from;
  }
  if (past != 0) {
    past_end_error("html", past, path, total);
    return kStatusTrouble;
  }
  const uint64_t last = range.to != 0 ? range.to : total;
  const auto unused = page.probed.lower_bound(range.from);
  if (unused != page.probed.end() && unused->first <= last) {
    error("html: --entries names line " + std::to_string(unused->first) + " of " + escaped(path) +
          ", which holds no request ptsim runs");
    return kStatusTrouble;
  }
  if (cand != nullptr) cand->finish(last == total);
  note = stop_note(rp);
  head = "{\"file\": " + json_string(path) + ",\n\"from\": " + std::to_string(range.from) +
         ",\n\"to\": " + std::to_string(last) + ",\n\"stopped_at\": ";
  if (rp.stop_line() != 0) {
    head += "{\"line\": " + std::to_string(rp.stop_line()) +
            ", \"reason\": " + json_string(rp.stop_reason()) + "}";
  } else {
    head += "null";
  }
  head += ",\n\"ops\": [";
  for (int op = 0; op <= OP_LAST; ++op) head += (op > 0 ? ", " : "") + json_string(op_name(op));
  head += "],\n\"legend\": " + legend_json() + ",\n\"slots\": " + slots_json() +
          ",\n\"base\": " + base;
  std::string h;
  append_script_safe(h, head);
  head = std::move(h);
  return -1;
}

// Writes the page, piece by piece, to path or standard output.
int write_page(const std::optional<std::string_view>& path, int input_fd,
               const std::vector<std::string_view>& pieces) {
  int out = STDOUT_FILENO;
  std::string name = "standard output";
  if (path) {
    name = std::string(*path);
    out = open_output_file(name.c_str(), &input_fd, 1);
    if (out == kOutputIsInput) {
      error("output file is the request file: " + escaped(name));
      return kStatusTrouble;
    }
    if (out < 0) {
      file_error("cannot create output file", name, errno);
      return kStatusTrouble;
    }
  }
  bool ok = true;
  for (const std::string_view p : pieces) ok = ok && write_all(out, p);
  const int err = errno;
  if (path && ::close(out) != 0 && ok) ok = false;
  if (!ok) {
    if (path) {
      file_error("cannot write output file", name, err);
    } else if (!reader_gone(out, err)) {
      error(std::string("cannot write to standard output: ") + std::strerror(err));
    }
    return kStatusTrouble;
  }
  return kStatusOk;
}

// Reads the value of option name, if given, into n; false (an error
// reported) when it is not a line number.
bool read_line_option(const char* name, const std::optional<std::string_view>& value,
                      uint64_t& n) {
  if (!value || parse_line_number(*value, n)) return true;
  usage_error(std::string("html: ") + name + " is not a line number (1 or more): " +
                  quoted(*value),
              html_usage());
  return false;
}

// Reads --from/--to; false (an error reported) when one is not a line number.
bool read_range(const HtmlArgs& given, Range& range) {
  if (!read_line_option("--from", given.from, range.from) ||
      !read_line_option("--to", given.to, range.to)) {
    return false;
  }
  range.from_given = given.from.has_value();
  if (range.to != 0 && range.from > range.to) {
    usage_error("html: --from " + std::to_string(range.from) + " is after --to " +
                    std::to_string(range.to),
                html_usage());
    return false;
  }
  return true;
}

// Reads the candidate's files and judges them against ptsim's own run.
// False after reporting.
bool prepare_candidate(const std::string& dir, const std::string& path, CandidateSide& c) {
  if (!read_candidate(dir, kMaxPageBytes, c.outputs, c.cut)) return false;
  if (!judge_candidate(path, c.outputs, c.verdict, c.expected)) return false;
  for (const Difference& d : c.verdict.differences) {
    for (int k = 0; k < 3; ++k) {
      if (d.output == kShown[k]) c.first_line[k] = d.line;
    }
    if (d.output == Output::result && d.no_file) c.no_result = true;
  }
  return true;
}

}  // namespace

int run_html(const std::vector<std::string_view>& args) {
  HtmlArgs given;
  std::vector<std::string_view> operands;
  const int early = scan_command_line(args, html_command_line(given), operands);
  if (early >= 0) return early;
  const std::optional<std::string_view>& output = given.output;
  const std::optional<std::string_view>& candidate = given.candidate;
  if (operands.empty()) return usage_error("html: missing REQUEST_FILE", html_usage());
  if (operands.size() > 1) {
    return usage_error("html: unexpected argument: " + quoted(operands[1]), html_usage());
  }
  Range range;
  if (!read_range(given, range)) return kStatusTrouble;
  if (given.entries && !candidate) {
    return usage_error("html: --entries needs --candidate", html_usage());
  }

  const std::string path(operands[0]);
  const int fd = open_request_file(path.c_str());
  if (fd < 0) {
    file_error("cannot open request file", path, errno);
    return kStatusTrouble;
  }
  PageData page;
  if (given.entries && !read_entries_file(std::string(*given.entries), page.probed)) {
    ::close(fd);
    return kStatusTrouble;
  }
  std::optional<CandidateSide> cand;
  if (candidate) {
    if (!prepare_candidate(std::string(*candidate), path, cand.emplace())) {
      ::close(fd);
      return kStatusTrouble;
    }
  }
  page.candidate = cand ? &*cand : nullptr;
  std::string head, note;
  int status = replay_into(fd, path, range, page, head, note);
  if (status < 0) {
    const std::string title = xml_escaped(escaped(path));
    std::string top = kPageHead;
    top += "<title>ptsim tables: " + title + "</title>\n<style>\n";
    top += kPageStyle;
    top += picture_css();
    top += "</style>\n</head>\n<body" + std::string(cand ? " class=\"with-candidate\"" : "") +
           ">\n";
    top += "<header><h1>ptsim tables: <span id=\"file\">" + title + "</span></h1></header>\n";
    top += kPageControls;
    top += "<div id=\"va\" hidden></div>\n<div id=\"tables\">\n";
    top += table_picture(TableValues{}, PictureMarks{}, false, "");
    top += "</div>\n";
    top += kPageDetails;
    top += "</main>\n<script type=\"application/json\" id=\"ptsim-data\">\n";
    const std::string values_head = ",\n\"values\": ";
    const std::string lines_head = "],\n\"lines\": [";
    const std::string labels_head = "],\n\"labels\": [";
    const std::string steps_head = "],\n\"steps\": ";
    const std::string rest = "],\n\"offsets\": ";
    const std::string cand_json = cand ? candidate_json(*cand, path) : std::string();
    std::string tail = "\n</script>\n<script>\n";
    tail += kPageScript;
    tail += "</script>\n</body>\n</html>\n";
    status = write_page(output, fd,
                        {top, head, values_head, page.values.json(), lines_head,
                         page.lines.json(), labels_head, page.labels.json(), steps_head,
                         page.steps, rest, page.offsets, "],\n\"delta\": ", page.delta, "]",
                         cand_json, "}", tail});
  }
  ::close(fd);
  if (status == kStatusOk) std::fputs(note.c_str(), stderr);
  return status;
}

extern const Subcommand kHtmlCommand{
    "html", html_unbound,
    "write a page that steps through the request file, tables drawn", 6, run_html};

}  // namespace ptsim::inspect
