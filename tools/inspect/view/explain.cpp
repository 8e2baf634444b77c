// Explanations of requests, from what a replay saw: the library's trace,
// diagnostics and result for the request, and the entries before and after
// it.  Where the library wrote a message, the message names the rule that
// applied; where an operation fails without one, the entries it looked at
// before the request name it.  Either way the rule's sentence comes from one
// table, kRules (explain_rules.h), and the reading is checked against the status and the
// messages ptsim wrote: what it does not account for is said, not hidden.
#include "view/explain.h"

#include "view/explain_rules.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/inspect.h"
#include "base/json.h"
#include "base/options.h"
#include "base/subcommand.h"
#include "format/diagnostics.h"
#include "format/ops.h"
#include "format/result_block.h"
#include "format/trace.h"
#include "replay/entries.h"
#include "replay/refusal_text.h"

namespace ptsim::inspect {

// Turns replayed requests into explanations, as text or JSON, and runs the subcommand that prints
// them. run_explain replays the file and, at each step, drains the captured output and the entry
// changes before it hands them to explain_step. That function builds one Part per process, through
// the access or the maintenance reader, compares the statuses and rules of the Parts with what the
// library wrote, and joins their lines into an Explanation. The changes have to be taken right
// after their own step, because the entries before a request are worked out from the current
// tables and those changes.
const char* op_name(int32_t op) {
  // The table's names are literals, so each view ends where a C string does.
  return is_supported_op(op) ? op_format(op).name.data() : "";
}

VaSplit split_va(uint64_t va) {
  VaSplit s;
  s.va = va;
  s.i0 = VA_I0(va);
  s.i1 = VA_I1(va);
  s.i2 = VA_I2(va);
  s.offset = PAGE_OFFSET(va);
  // The four groups cover bits 38 to 0 without a gap: each top is the one before it less that
  // group's width. For va 0x201234 the groups end in 1 for bits 29-21, 1 for bits 20-12 and 0x234
  // for the offset.
  const unsigned top[4] = {38, 29, 20, 11}, width[4] = {9, 9, 9, 12};
  for (int g = 0; g < 4; ++g) {
    // Counts down from the group's top bit, so the digits read most significant first and leading
    // zeros are kept.
    for (unsigned k = 0; k < width[g]; ++k) s.bits[g] += ((va >> (top[g] - k)) & 1) ? '1' : '0';
  }
  return s;
}

using namespace rule_book;

namespace {

// ---- Reading the library's outputs --------------------------------------------------

// The rules the messages of one stream name, in order.
std::vector<int> rules_in(std::string_view text) {
  // Order and repeats are kept, since explain_step compares this list element by element with the
  // rules its own reading cites. A line that matches no rule gives a negative number and is left
  // out.
  std::vector<int> out;
  for (const std::string_view line : lines_of(text)) {
    const int r = rule_of_message(line);
    if (r >= 0) out.push_back(r);
  }
  return out;
}

// The ret of a maintenance request's trailer, written in either base: a
// negative value in decimal has a sign, in hexadecimal it is its 32-bit
// two's complement.
std::optional<int32_t> trailer_ret(std::string_view trace) {
  for (const std::string_view line : lines_of(trace)) {
    if (!line.starts_with(trace::kTrailer)) continue;
    // The value is whatever follows the last space; with no space at all, rfind gives npos, the
    // sum wraps to 0 and the whole line is taken.
    const std::string_view n = line.substr(line.rfind(' ') + 1);
    if (n.starts_with("-")) {
      int32_t v = 0;
      std::from_chars(n.data(), n.data() + n.size(), v);
      return v;
    }
    // Parsed unsigned because 0xfffffffd does not fit an int32_t: the digits fffffffd are read as
    // 4294967293 and the cast below turns that into -3. Digits without a sign are taken as base
    // 16.
    uint32_t v = 0;
    std::from_chars(n.data(), n.data() + n.size(), v, 16);
    return static_cast<int32_t>(v);
  }
  return std::nullopt;
}

std::string size_words(uint64_t size) {
  if (size == PAGE_SIZE) return hex_of(size) + " (4 KiB)";
  if (size == HUGE_PAGE_SIZE) return hex_of(size) + " (2 MiB)";
  return hex_of(size);
}

// The arguments as the request handler read them.
std::string arguments(const Request& q) {
  const auto bit = [](const char* n, bool b) { return std::string(" ") + n + " " + (b ? "1" : "0"); };
  const std::string size = "size " + size_words(q.size), va = ", va " + hex_of(q.va);
  switch (q.op_type) {
    case OP_MAP:
      return size + va + ", pa " + hex_of(q.pa) + "," + bit("r", q.r) + bit("w", q.w) +
             bit("x", q.x) + bit("u", q.u) + ": lv0 and lv1 get flags " +
             flag_letters(PTE_V) + ", the leaf " + flag_letters(leaf_attr_of(q).bits) +
             " (frame " + hex_of(PA2PPN(q.pa)) + ")";
    // The update replaces the flag byte as a whole, so the byte is shown both as letters and as a
    // number.
    case OP_UPDATE_ATTRIBUTE:
      return size + va + "," + bit("r", q.r) + bit("w", q.w) + bit("x", q.x) + bit("u", q.u) +
             ": the new flag byte is " + flag_letters(leaf_attr_of(q).bits) + " (" +
             hex_of(leaf_attr_of(q).bits) + ")";
    case OP_SWAP_IN:
    case OP_UNMAP:
    case OP_SWAP_OUT:
    case OP_SPLIT: return size + va;
    case OP_SWAP_OUT_ALL: return "no arguments";
    case OP_SPLIT_ALL: return size;
    case OP_PROMOTE:
      return size + va + ", flag " + (q.flag ? "1" : "0") + " (it has no effect)";
    case OP_PROMOTE_ALL: return size + ", flag " + (q.flag ? "1" : "0") + " (it has no effect)";
    case OP_MACC:
      // Here the size is a length in bytes, not a page size, so it is printed without the 4 KiB or
      // 2 MiB wording that size_words would add.
      return "size " + hex_of(q.size) + " (bytes)" + va + "," + bit("read", q.r) +
             bit("write", q.w) + bit("exec", q.x) + bit("user", q.u);
    default: return "";
  }
}

bool takes_va(int32_t op) {
  // The _all operations are absent: they go over blocks rather than one address. An op left out
  // here gets no va lines in the text and null for va in the JSON.
  return op == OP_MAP || op == OP_SWAP_IN || op == OP_UPDATE_ATTRIBUTE || op == OP_UNMAP ||
         op == OP_SWAP_OUT || op == OP_SPLIT || op == OP_PROMOTE || op == OP_MACC;
}

void add_va_lines(const VaSplit& s, std::vector<std::string>& lines) {
  // Bits 38-30 make i0, 38-21 i1, 38-12 i2; 11-0 are the offset.
  lines.push_back("va " + hex_of(s.va) + " = " + s.bits[0] + " " + s.bits[1] + " " + s.bits[2] +
                  " " + s.bits[3] + " (bits 38-30, 29-21, 20-12, 11-0)");
  // The i2 printed is the flat lv2 index, which also contains the bits of i1, so it can differ
  // from the third binary group: va 0x201234 has 000000001 in that group but i2 is 513. The block
  // is named only when i1 falls inside lv1.
  lines.push_back("  i0 " + std::to_string(s.i0) + ", i1 " + std::to_string(s.i1) +
                  (s.i1 < LV1_ENTRIES ? " (block " + std::to_string(s.i1) + ")" : std::string()) +
                  ", i2 " + std::to_string(s.i2) + ", offset " + hex_of(s.offset) +
                  ", huge-page offset " + hex_of(HUGE_OFFSET(s.va)));
  // The shift drops the 39 bits that the indices and the offset use; what is printed is the
  // shifted remainder, so a va with only bit 39 set shows 0x1.
  if ((s.va >> 39) != 0) lines.push_back("  bits 39-63 (" + hex_of(s.va >> 39) + ") take no part");
  if (!va_in_model(s.va)) {
    lines.push_back("  this va is outside the modelled 8 MiB: i0 must be 0 and i1 at most 3");
  }
}

// The entries a request changed, by process, at most kShown each.
void add_changes(const std::vector<SlotChange>& changes, int pid, std::vector<std::string>& lines) {
  constexpr size_t kShown = 8;
  size_t n = 0;
  for (const SlotChange& c : changes) {
    const Slot s = slot_at(c.slot);
    // The list holds the changes of every process the request touched, so those of the others are
    // passed over here and do not count towards n.
    if (s.pid != pid) continue;
    // n goes on counting past the limit so that the remainder can be told: with 10 changes, 8 are
    // listed and the last line says 2 more.
    if (n++ < kShown) {
      lines.push_back("  changed " + describe(s.level, static_cast<uint64_t>(s.index), c.before) +
                      " -> " + (c.after == 0 ? std::string("0 (empty)")
                                             : hex_of(c.after) + " (" +
                                                   kind_name(kind_of(s.level, c.after)) +
                                                   ", flags " + flag_letters(c.after) + ")"));
    }
  }
  if (n > kShown) lines.push_back("  and " + std::to_string(n - kShown) + " more entries changed");
  if (n == 0) lines.push_back("  nothing changed");
}

}  // namespace

std::string Explanation::text(uint64_t line_no) const {
  std::string out = "line " + std::to_string(line_no) + ": ";
  // Each line gets its own line feed, so the entries of lines must not contain one; only the first
  // shares its line with the "line N: " prefix.
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

std::string Explanation::json(uint64_t line_no) const {
  std::string out = "{\"line\": " + std::to_string(line_no) + ", \"lines\": [";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += ", ";
    // The text can quote words from the request file, such as the reason for a refusal, so it goes
    // through json_string instead of being put in quotes directly.
    out += json_string(lines[i]);
  }
  out += "], \"va\": ";
  if (va) {
    out += "{\"va\": " + json_string(hex_of(va->va)) + ", \"i0\": " + std::to_string(va->i0) +
           ", \"i1\": " + std::to_string(va->i1) + ", \"i2\": " + std::to_string(va->i2) +
           ", \"offset\": " + std::to_string(va->offset) + "}";
  } else {
    out += "null";
  }
  // Expands slot ids into process, level and index, so that readers of the JSON need not know how
  // slots are numbered. A slot looked at twice, such as the lv0 entry of a two-page access,
  // appears twice.
  const auto slots = [](const std::vector<int>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) {
      const Slot sl = slot_at(v[i]);
      s += std::string(i > 0 ? ", " : "") + "{\"pid\": " + std::to_string(sl.pid) +
           ", \"level\": " + std::to_string(sl.level) + ", \"index\": " + std::to_string(sl.index) +
           "}";
    }
    return s + "]";
  };
  out += ", \"consulted\": " + slots(consulted) + ", \"stops\": " + slots(stops) +
         ", \"accounted\": " + (accounted ? "true" : "false") + "}";
  return out;
}

Explanation explain_step(const Replay::Step& s, const StepOutputs& out,
                         const std::vector<SlotChange>& changes) {
  Explanation x;
  std::vector<std::string>& L = x.lines;
  const Request& q = s.req;
  switch (s.kind) {
    case Replay::Kind::skipped:
      L.push_back("a comment or an empty line, skipped");
      // Returns with accounted still true, as there is no reading of entries to check; the other
      // early returns do the same.
      return x;
    case Replay::Kind::not_run:
      L.push_back("not carried out: ptsim stopped at an earlier line");
      return x;
    case Replay::Kind::refused: {
      L.push_back("the line ptsim stops at");
      Params p;
      p.op = std::to_string(q.op_type);
      p.why = s.why;
      // The wording of the refusal is what tells the two rules apart, so this prefix has to stay
      // in step with the text that produces s.why.
      const bool unsupported = s.why.starts_with("unsupported op_type");
      L.push_back(fill(kRules[unsupported ? kUnsupportedOp : kMalformed].says, p));
      return x;
    }
    case Replay::Kind::maintenance:
    case Replay::Kind::access: break;
  }
  const bool all = q.pid == -1;
  L.push_back("op_type " + std::to_string(q.op_type) +
              " (" + op_name(q.op_type) + ") for " +
              (all ? std::string("every process (pid -1: processes 0, 1 and 2 in turn)")
                   : "process " + std::to_string(q.pid)));
  L.push_back("arguments read: " + arguments(q));
  if (takes_va(q.op_type)) {
    x.va = split_va(q.va);
    add_va_lines(*x.va, L);
  }
  // The tables already hold the state after the request; the changes supply the old values, so
  // both readers can ask for an entry as it was before.
  const Entries entries(changes);
  std::vector<Part> parts;
  // For pid -1 the range runs from 0 to NUM_PROCS - 1, otherwise it holds the one process. Both
  // branches below walk it in ascending order, which is the order the output is matched in.
  const int first = all ? 0 : q.pid, last = all ? NUM_PROCS - 1 : q.pid;

  if (s.kind == Replay::Kind::access) {
    // Each process's trace lines end with its "access ..." line; its result
    // line is its line of the result.
    const std::vector<std::string_view> trace = lines_of(out.trace);
    const std::vector<std::string_view> result = lines_of(out.result);
    // The position carries over from one process to the next. Each takes the lines up to and
    // including its outcome line, so the next one starts right behind it; if the trace runs out,
    // the remaining processes get no lines.
    size_t at = 0;
    for (int pid = first; pid <= last; ++pid) {
      std::vector<std::string_view> mine;
      while (at < trace.size() && !is_access_outcome(trace[at])) mine.push_back(trace[at++]);
      if (at < trace.size()) mine.push_back(trace[at++]);
      const size_t r = static_cast<size_t>(pid - first);
      // This reference holds only until the next emplace_back, which may move the vector's
      // elements; it is not used past its own iteration.
      Part& part = parts.emplace_back();
      // Results are matched by position, not by pid: a request for process 2 alone finds its line
      // at index 0. A missing line is passed as an empty view, which the reader takes as status 0.
      explain_access_part(q, pid, mine, r < result.size() ? result[r] : std::string_view(),
                          entries, part);
    }
    if (!out.diagnostics.empty()) {
      // These sentences stand ahead of the per-process parts, because a diagnostic line is not
      // matched to a process here.
      for (const int r : rules_in(out.diagnostics)) {
        Params p;
        p.va = hex_of(q.va);
        L.push_back(fill(kRules[r].says, p));
      }
    }
  } else {
    for (int pid = first; pid <= last; ++pid) {
      Part& part = parts.emplace_back();
      explain_maintenance_part(q, pid, entries, part);
    }
  }

  // The reading must account for ptsim's status and messages.
  int32_t sum = 0;
  std::vector<int> trace_rules, diag_rules;
  for (const Part& p : parts) {
    sum += p.status;
    // Rules are sorted by the stream their message goes to. One that belongs to neither stream has
    // no message to compare and shows only through the status.
    for (const int r : p.rules) {
      if (kRules[r].stream == Stream::trace) trace_rules.push_back(r);
      if (kRules[r].stream == Stream::diagnostics) diag_rules.push_back(r);
    }
  }
  if (s.kind == Replay::Kind::maintenance) {
    const std::optional<int32_t> ret = trailer_ret(out.trace);
    // All of it must agree: a trailer that was found, the summed status, and both rule lists with
    // the same rules in the same order and number. A missing trailer alone makes the reading
    // unaccounted.
    x.accounted = ret && *ret == sum && trace_rules == rules_in(out.trace) &&
                  diag_rules == rules_in(out.diagnostics);
  } else {
    // The status of an access part was read from the result itself, so comparing it would prove
    // nothing; the rules derived from the walk are compared with the messages in the trace.
    std::vector<int> seen = rules_in(out.trace);
    x.accounted = trace_rules == seen;
  }

  for (const Part& p : parts) {
    L.push_back("process " + std::to_string(p.pid) + ":");
    L.insert(L.end(), p.lines.begin(), p.lines.end());
    if (s.kind == Replay::Kind::maintenance) {
      L.push_back(p.status == 0 ? "  returns 0: done" : "  returns -1");
    }
    // Runs once per process so that each process's changes stand under its own heading.
    add_changes(changes, p.pid, L);
    x.consulted.insert(x.consulted.end(), p.consulted.begin(), p.consulted.end());
    x.stops.insert(x.stops.end(), p.stops.begin(), p.stops.end());
    if (s.kind == Replay::Kind::access) x.walks.push_back(p.walk);
  }
  if (s.kind == Replay::Kind::maintenance) {
    L.push_back(sum == 0 ? "result: 9 and the nine summary lines of the three tables"
                         : "result: 1 and -1, the request failed (ret " + std::to_string(sum) +
                               ")");
  }
  // The explanation is kept and only marked, so the reader still gets the entries along with a
  // warning that the output has precedence.
  if (!x.accounted) {
    L.push_back("note: this reading of the entries does not account for every status and "
                "message ptsim wrote here; its trace, result and diagnostics are what happened");
  }
  return x;
}

std::vector<std::string> result_labels(const Replay::Step& s, std::string_view result) {
  std::vector<std::string> out;
  const std::vector<std::string_view> lines = lines_of(result);
  if (s.kind == Replay::Kind::maintenance) {
    if (lines.empty()) return out;
    out.push_back("lines that follow");
    int32_t follow = 0;
    // Anything but a readable header announcing kSuccessLines lines is labelled as a failure,
    // which gives two labels in all. A success gives one label for the header and one for each
    // process and level, 10 with three processes.
    if (!read_block_header(lines[0], follow) || follow != kSuccessLines) {
      out.push_back("the request failed");
      return out;
    }
    for (int pid = 0; pid < NUM_PROCS; ++pid) {
      for (int level = 0; level < 3; ++level) {
        out.push_back("process " + std::to_string(pid) + " " + level_name(level) +
                      ": leaves, checksum");
      }
    }
  } else if (s.kind == Replay::Kind::access) {
    // Lines carry no pid, so it is counted up from the first process the request ran for; with pid
    // -1 the third line is labelled process 2.
    int pid = s.req.pid == -1 ? 0 : s.req.pid;
    for (const std::string_view line : lines) {
      out.push_back("process " + std::to_string(pid++) +
                    (line.starts_with("-") ? ": status (failed)" : ": status 0, pa"));
    }
  }
  return out;
}

// ---- The subcommand -------------------------------------------------------------------

namespace {

// What --help says before the options.
constexpr const char* kExplainAbout =
    "Replays REQUEST_FILE through ptsim's page tables and explains a request in\n"
    "words: its op_type and the arguments read, its va split into the indices of\n"
    "lv0, lv1 and lv2 and the page offset (in binary and hexadecimal), the\n"
    "entries each process's operation looked at, with their kind, where a failing\n"
    "one stopped and the rule that made it fail (for a refusal, an error or a\n"
    "failure without a message), or for an operation that went through the\n"
    "entry and flag that decided its outcome, with the rule in words, and the\n"
    "entries it changed, before and after.  A request with pid -1 is explained\n"
    "process by process.\n"
    "\n"
    "LINE names the request (default: the last request of the file); --from and\n"
    "--to explain every request of a range instead.\n";

// explain's options, as given.
struct ExplainArgs {
  bool json = false;
  // Left empty when the option is absent. The views point into the command-line arguments, so
  // these must outlive this struct.
  std::optional<std::string_view> from, to;
};

CommandLine explain_command_line(ExplainArgs& a) {
  // The options are tied to the fields of a, which the scan fills in; a must therefore live as
  // long as the returned CommandLine is used.
  return {"explain",
          "REQUEST_FILE [LINE]",
          kExplainAbout,
          {flag_option("--json", "one JSON object per request, on one line each", a.json),
           value_option("--from", "LINE", "first line of the range", a.from),
           value_option("--to", "LINE", "last line of the range (default: the end of the file)",
                        a.to)},
          "Exit status: 0 explained, 2 bad usage, unreadable input or a line past the end.\n"};
}

CommandLine explain_unbound() {
  // Static because the returned description refers to its fields after this function has ended. It
  // only backs the help text; run_explain parses into its own ExplainArgs.
  static ExplainArgs unread;
  return explain_command_line(unread);
}

const char* explain_usage() {
  // Built once on first use and kept for the life of the program, so the pointer returned stays
  // valid.
  static const std::string usage = usage_text(explain_unbound());
  return usage.c_str();
}

}  // namespace

int run_explain(const std::vector<std::string_view>& args) {
  ExplainArgs given;
  std::vector<std::string_view> operands;
  const int early = scan_command_line(args, explain_command_line(given), operands);
  // A value of 0 or more is an exit status and ends the command here; a negative one means carry
  // on.
  if (early >= 0) return early;
  const bool json = given.json;
  const std::optional<std::string_view>& from_arg = given.from;
  const std::optional<std::string_view>& to_arg = given.to;
  uint64_t from = 0, to = 0;
  const auto line_option = [](const char* name, const std::optional<std::string_view>& v,
                              uint64_t& n) {
    // An absent option passes and leaves n at 0. Since line numbers start at 1, 0 serves below as
    // "not given".
    if (!v || parse_line_number(*v, n)) return true;
    usage_error(std::string("explain: ") + name + " is not a line number (1 or more): " +
                    quoted(*v),
                explain_usage());
    return false;
  };
  if (!line_option("--from", from_arg, from) || !line_option("--to", to_arg, to)) {
    return kStatusTrouble;
  }
  const bool range = from_arg || to_arg;
  if (range && operands.size() == 2) {
    return usage_error("explain: give LINE or --from/--to, not both", explain_usage());
  }
  // With --to alone the range starts at the first line.
  if (range && from == 0) from = 1;
  if (to != 0 && from > to) {
    return usage_error("explain: --from " + std::to_string(from) + " is after --to " +
                           std::to_string(to),
                       explain_usage());
  }
  // Declared at this level because operands holds views: the digits must still exist when
  // replay_operands reads them further down.
  std::string to_operand;
  if (range && to != 0) {
    to_operand = std::to_string(to);
    operands.push_back(to_operand);
  }

  // Replays the file, explaining each request in the range, or only the
  // last one seen (the LINE given, or the last of the file).
  LibraryCapture capture;
  TableValues seen{};  // the replay starts from empty tables
  std::string text;
  std::optional<std::string> last;
  uint64_t last_line = 0;
  bool stopped = false;
  OperandReplay r;
  const int bad = replay_operands(
      operands, "explain", explain_usage(),
      [&](const Replay::Step& s) {
        // All the outputs and changes are taken before any return below. Otherwise what a skipped
        // step or one ahead of --from left behind would be counted as part of the next request
        // explained.
        const std::string trace = capture.take_trace(), diag = capture.take_diag();
        const std::string result = r.replay->take_result();
        const std::vector<SlotChange> changes = take_changes(seen);
        if (s.kind == Replay::Kind::skipped || s.kind == Replay::Kind::not_run) return;
        if (stopped) return;
        // The refused line itself is still explained, if it lies in the range; steps after it are
        // not.
        if (s.kind == Replay::Kind::refused) stopped = true;
        // Earlier requests have been replayed all the same, since the entries that the range
        // starts from depend on them.
        if (range && s.line_no < from) return;
        const Explanation x = explain_step(s, StepOutputs{trace, diag, result}, changes);
        std::string one = json ? x.json(s.line_no) + "\n" : x.text(s.line_no);
        if (range) {
          // A blank line separates explanations in text; JSON output keeps strictly one object per
          // line.
          if (!text.empty() && !json) text += "\n";
          text += one;
        } else {
          // Overwritten at each request, so the one left when the replay ends is the last seen.
          last = std::move(one);
          last_line = s.line_no;
        }
      },
      r, true);
  if (bad >= 0) return bad;
  if (range) {
    if (text.empty()) {
      error("explain: no request from line " + std::to_string(from) + " of " + escaped(r.path));
      return kStatusTrouble;
    }
    return emit(text) ? kStatusOk : kStatusTrouble;
  }
  if (!last) {
    error("explain: no request " + std::string(r.last != 0 ? "up to line " + std::to_string(r.last) : "in") +
          " " + escaped(r.path));
    return kStatusTrouble;
  }
  if (r.last != 0 && last_line != r.last) {
    *last = (json ? "" : "line " + std::to_string(r.last) +
                              " holds no request; the last request before it:\n") +
            *last;
  }
  return emit(*last) ? kStatusOk : kStatusTrouble;
}

// A const object at namespace scope has internal linkage by default; extern lets other source
// files refer to it.
extern const Subcommand kExplainCommand{
    "explain", explain_unbound,
    "say in words what a request did and which rule applied", 9, run_explain};

}  // namespace ptsim::inspect
