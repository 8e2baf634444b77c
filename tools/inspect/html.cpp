// ptsim-inspect html: one self-contained page that steps through a request
// file, drawing the three processes' tables after each request.
//
// The page holds the tables before its first request and, for each request,
// the slots it changed (old and new value), never a snapshot per request:
// the page's script applies those changes forward and backward.  Every
// value shown, every kind, every formatted column, the trace, the result
// block and the diagnostics come from this replay through the library; the
// script only looks them up.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <unordered_map>

#include "entries.h"
#include "html_page.h"
#include "inspect.h"
#include "options.h"
#include "picture.h"
#include "replay.h"

namespace ptsim::inspect {

namespace {

// More requests than this in one page and the tool asks for --from/--to: a
// page of 300,000 mixed requests is about 3 times the size of the 100,000
// the note measures, which a browser still opens in seconds.
constexpr uint64_t kMaxRequests = 300000;

constexpr const char* kHtmlHelp =
    "Usage: ptsim-inspect html [--output FILE] [--from LINE] [--to LINE] REQUEST_FILE\n"
    "\n"
    "Replays REQUEST_FILE through ptsim's page tables and writes one self-contained\n"
    "HTML page (no network, no other files) that steps through its requests: for\n"
    "each, its line and text, its trace, its result block or access lines, its\n"
    "diagnostics, and the tables of processes 0, 1 and 2 after it, every entry\n"
    "coloured by the kind 'ptsim-inspect state' gives it.  Move with the slider,\n"
    "the buttons or the arrow keys; #line=N in the page's address opens it at the\n"
    "request of line N.\n"
    "\n"
    "Options:\n"
    "  --output FILE  write the page to FILE (default: standard output)\n"
    "  --from LINE    first line of the page (earlier lines are replayed, not shown)\n"
    "  --to LINE      last line of the page\n"
    "  --help         print this help\n"
    "\n"
    "A page holds at most 300000 requests; for a longer file choose a range with\n"
    "--from and --to.\n"
    "\n"
    "Exit status: 0 page written, 2 bad usage, unreadable input or too many requests.\n";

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
  std::string json() const { return json_ + "]"; }

 private:
  std::unordered_map<uint64_t, uint32_t> ids_[3];
  uint32_t next_ = 1;
  std::string json_;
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
  if (kind == Replay::Kind::maintenance) return result.substr(0, 2) == "1\n";
  size_t at = 0;
  while (at < result.size()) {
    if (result[at] == '-') return true;
    const size_t nl = result.find('\n', at);
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  return false;
}

// Whether the trace holds an operation's refusal ("name:number ERROR.").
bool has_refusal_message(std::string_view trace) {
  return trace.find(" ERROR.") != std::string_view::npos;
}

// The first line of text, without its line feed; text loses it.
std::string_view next_line(std::string_view& text) {
  const size_t nl = text.find('\n');
  const std::string_view line = text.substr(0, nl);
  text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
  return line;
}

// The hexadecimal number that s begins with, as the trace writes it (no 0x).
uint64_t hex_field(std::string_view s) {
  uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v, 16);
  return v;
}

// Where one page's translation ended, read off the trace line that ends a
// walk of one page: the level it stopped at and whether it succeeded.
// False for any other line.
bool walk_end(std::string_view line, int& level, bool& ok) {
  if (line.starts_with("ERROR: invalid lv0")) {
    level = 0, ok = false;
  } else if (line.starts_with("ERROR: invalid lv1")) {
    level = 1, ok = false;
  } else if (line.starts_with("check lv2 pte ")) {
    level = 2, ok = line.substr(line.rfind(' ') + 1) == "0";
  } else if (line.starts_with("huge page check lv1 pte ")) {
    level = 1, ok = line.substr(line.rfind(' ') + 1) == "0";
  } else {
    return false;
  }
  return true;
}

// The pages an access walked in each process, read off the library's trace:
// per process [pid, its outcome line, [[va, slot, ok], ...]], where slot is
// the entry the page's translation ended at.  A process's lines end with
// its "access ..." line; its pages are named by the "cur_va" lines, paired
// in order with the lines that end a page's walk.
std::string walk_json(const Request& q, std::string_view trace) {
  std::string out = "[";
  int pid = q.pid == -1 ? 0 : q.pid;
  std::vector<uint64_t> pages;
  std::vector<std::pair<int, bool>> ends;
  while (!trace.empty()) {
    const std::string_view line = next_line(trace);
    int level = 0;
    bool ok = false;
    if (line.starts_with("cur_va ")) {
      pages.push_back(hex_field(line.substr(7)));
    } else if (walk_end(line, level, ok)) {
      ends.emplace_back(level, ok);
    } else if (line.starts_with("access ")) {
      if (out.size() > 1) out += ",";
      out += '[';
      out += std::to_string(pid) + ", " + json_string(line) + ", [";
      for (size_t i = 0; i < pages.size() && i < ends.size(); ++i) {
        const uint64_t va = pages[i];
        const int lv = ends[i].first;
        const uint64_t index = lv == 0 ? VA_I0(va) : lv == 1 ? VA_I1(va) : VA_I2(va);
        if (i > 0) out += ", ";
        out += '[';
        out += json_string(hex_of(va)) + ", " +
               std::to_string(slot_id(pid, lv, static_cast<int>(index))) + ", " +
               (ends[i].second ? "1" : "0") + "]";
      }
      out += "]]";
      pages.clear();
      ends.clear();
      ++pid;
    }
  }
  return out + "]";
}

// What the page is made of, gathered during the replay.
struct PageData {
  std::string steps = "[";    // one array per request
  std::string offsets = "[0"; // where each request's changes start in delta
  std::string delta = "[";    // slot, old id, new id for every change
  uint64_t changes = 0;
  uint64_t requests = 0;
  ValueTable values;
};

// Appends one request's step: [line, kind, text, trace, result, diagnostics,
// flags, walk], and its changes.
void add_step(PageData& page, const Replay::Step& s, std::string_view trace,
              std::string_view result, std::string_view diag, TableValues& seen) {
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
  st += "\", " + json_string(s.text) + ", " + json_string(trace) + ", " +
        json_string(s.kind == Replay::Kind::refused ? "ptsim stops here: " + s.why
                                                    : std::string(result)) +
        ", " + json_string(diag) + ", ";
  append_number(st, flags);
  st += ", ";
  st += s.kind == Replay::Kind::access ? walk_json(s.req, trace) : "0";
  st += ']';
  ++page.requests;

  for (const SlotChange& c : take_changes(seen)) {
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

// In a <script> element the text "</" could end it: the data writes every
// "<" as the JSON escape \u003c, which only occurs inside strings.
std::string script_safe(std::string json) {
  std::string out;
  out.reserve(json.size());
  for (const char c : json) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

struct Range {
  uint64_t from = 1;
  bool from_given = false;
  uint64_t to = 0;  // 0: to the end
};

// Builds the page's data, and the note that the replay stopped early (see
// stop_note) for after the page is written; the status to exit with when it
// cannot (an error reported), -1 when it can.
int replay_into(int fd, std::string_view path, const Range& range, std::string& data,
                std::string& note) {
  LibraryCapture capture;
  Replay rp(fd, true);
  Replay::Step step;
  while (rp.lines_read() + 1 < range.from && rp.step(step)) {
  }
  capture.take_trace();
  capture.take_diag();
  rp.take_result();
  TableValues seen = current_values();
  PageData page;
  const std::string base = base_json(seen, page.values);
  while ((range.to == 0 || rp.lines_read() < range.to) && rp.step(step)) {
    const std::string trace = capture.take_trace(), diag = capture.take_diag();
    const std::string result = rp.take_result();
    if (step.kind == Replay::Kind::skipped || step.kind == Replay::Kind::not_run) continue;
    if (page.requests == kMaxRequests) {
      error("html: " + escaped(path) + " holds more than " + std::to_string(kMaxRequests) +
            " requests from line " + std::to_string(range.from) +
            ": choose fewer with --from and --to");
      return kStatusTrouble;
    }
    add_step(page, step, trace, result, diag, seen);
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
  note = stop_note(rp);
  data = "{\"file\": " + json_string(path) + ",\n\"from\": " + std::to_string(range.from) +
         ",\n\"to\": " + std::to_string(last) + ",\n\"stopped_at\": ";
  if (rp.stop_line() != 0) {
    data += "{\"line\": " + std::to_string(rp.stop_line()) +
            ", \"reason\": " + json_string(rp.stop_reason()) + "}";
  } else {
    data += "null";
  }
  data += ",\n\"slots\": " + slots_json() + ",\n\"base\": " + base +
          ",\n\"values\": " + page.values.json() + ",\n\"steps\": " + page.steps +
          "],\n\"offsets\": " + page.offsets + "],\n\"delta\": " + page.delta + "]}";
  return -1;
}

// The whole page around its data.
std::string page_html(std::string_view path, const std::string& data) {
  const std::string title = xml_escaped(escaped(path));
  std::string html = kPageHead;
  html += "<title>ptsim tables: " + title + "</title>\n<style>\n";
  html += kPageStyle;
  html += picture_css();
  html += "</style>\n</head>\n<body>\n";
  html += "<header><h1>ptsim tables: <span id=\"file\">" + title + "</span></h1></header>\n";
  html += kPageControls;
  html += "<div id=\"tables\">\n";
  html += table_picture(TableValues{}, PictureMarks{}, false, "");
  html += "</div>\n";
  html += kPageDetails;
  html += "</main>\n<script type=\"application/json\" id=\"ptsim-data\">\n";
  html += script_safe(data);
  html += "\n</script>\n<script>\n";
  html += kPageScript;
  html += "</script>\n</body>\n</html>\n";
  return html;
}

// The values of --from and --to, as given.
struct RangeOptions {
  std::optional<std::string_view> from, to;
};

// Reads the value of option name, if given, into n; false (an error
// reported) when it is not a line number.
bool read_line_option(const char* name, const std::optional<std::string_view>& value,
                      uint64_t& n) {
  if (!value || parse_line_number(*value, n)) return true;
  usage_error(std::string("html: ") + name + " is not a line number (1 or more): " +
                  quoted(*value),
              kHtmlUsage);
  return false;
}

// Reads --from/--to; false (an error reported) when one is not a line number.
bool read_range(const RangeOptions& given, Range& range) {
  if (!read_line_option("--from", given.from, range.from) ||
      !read_line_option("--to", given.to, range.to)) {
    return false;
  }
  range.from_given = given.from.has_value();
  if (range.to != 0 && range.from > range.to) {
    usage_error("html: --from " + std::to_string(range.from) + " is after --to " +
                    std::to_string(range.to),
                kHtmlUsage);
    return false;
  }
  return true;
}

}  // namespace

int run_html(const std::vector<std::string_view>& args) {
  std::optional<std::string_view> output;
  RangeOptions given;
  std::vector<std::string_view> operands;
  const CommandLine cl{"html", kHtmlHelp, kHtmlUsage,
                       {value_option("--output", output), value_option("--from", given.from),
                        value_option("--to", given.to)}};
  const int early = scan_command_line(args, cl, operands);
  if (early >= 0) return early;
  if (operands.empty()) return usage_error("html: missing REQUEST_FILE", kHtmlUsage);
  if (operands.size() > 1) {
    return usage_error("html: unexpected argument: " + quoted(operands[1]), kHtmlUsage);
  }
  Range range;
  if (!read_range(given, range)) return kStatusTrouble;

  const std::string path(operands[0]);
  const int fd = open_request_file(path.c_str());
  if (fd < 0) {
    file_error("cannot open request file", path, errno);
    return kStatusTrouble;
  }
  std::string data;
  std::string note;
  int status = replay_into(fd, path, range, data, note);
  if (status < 0) status = write_output(output, fd, page_html(path, data));
  ::close(fd);
  if (status == kStatusOk) std::fputs(note.c_str(), stderr);
  return status;
}

}  // namespace ptsim::inspect
