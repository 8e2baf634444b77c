// A verdict in words and as JSON: the report of each difference, the
// one-line forms and the members of --json's objects.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/json.h"
#include "base/undefined.h"
#include "judge/judge.h"
#include "replay/replay.h"
#include "run/run_options.h"
#include "run/runner.h"

namespace ptsim::inspect {

namespace {

// A shown line in double quotes, with what was cut and a missing line feed.
std::string quoted_line(const ShownLine& l) {
  // length counts the whole line while text may hold only its beginning: 80 bytes of text with a
  // length of 5000 print as the quoted 80 bytes and "... (5000 bytes)".
  std::string s = quoted(l.text);
  if (l.length > l.text.size()) s += "... (" + std::to_string(l.length) + " bytes)";
  if (!l.line_feed) s += " (no line feed at the end)";
  return s;
}

std::string side_line(const std::optional<ShownLine>& l, Output o, uint64_t line) {
  if (l) return quoted_line(*l);
  return std::string("end of ") + output_name(o) + " (" + std::to_string(line - 1) +
         (line == 2 ? " line)" : " lines)");
}

// A request line's text for one line of a report.
std::string request_text(const std::string& text) {
  // The text is cut before it is escaped, so the limit counts raw bytes and no escape is split in
  // the middle. The printed form can therefore be longer than kShownBytes.
  if (text.size() <= kShownBytes) return escaped(text);
  return escaped(text.substr(0, kShownBytes)) + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string context_text(const char* side, const std::vector<ShownLine>& lines, uint64_t line) {
  if (lines.empty()) return std::string("    ") + side + ": no lines there\n";
  std::string s = std::string("    ") + side + " lines " + std::to_string(lines.front().no) +
                  "-" + std::to_string(lines.back().no) + ":\n";
  const size_t width = std::to_string(lines.back().no).size();
  for (const ShownLine& l : lines) {
    std::string no = std::to_string(l.no);
    no.insert(0, width - no.size(), ' ');
    // Both prefixes are eight characters wide, so the marked line stays aligned with its
    // neighbours.
    s += std::string(l.no == line ? "      > " : "        ") + no + "  " + quoted_line(l) + "\n";
  }
  return s;
}

std::string difference_text(const Difference& d) {
  const char* name = output_name(d.output);
  // A status and a missing result file say no more than their one line.
  if (d.output == Output::status || d.no_file) return "  " + difference_line(d) + "\n";
  std::string s;
  if (d.cut_at != 0) {
    s = std::string("  ") + name + ": candidate longer than expected, stopped at " +
        std::to_string(d.cut_at) + " bytes\n";
    if (d.line == 0) return s;
  }
  s += std::string("  ") + name + " line " + std::to_string(d.line) + ": ";
  // The heading names the request that wrote the line. Without one, a result line falls back on
  // the words for its place, such as those for a line after the last block.
  if (d.request_line != 0) {
    s += "request line " + std::to_string(d.request_line) + ": " + request_text(d.request_text);
  } else if (d.output == Output::result && !d.place.block.empty()) {
    s += d.place.block;
  } else {
    s += "no request wrote it";
  }
  s += "\n";
  // The block goes on a line of its own only when the heading was taken by the request; in the
  // other case the heading already holds it.
  if (d.output == Output::result && d.request_line != 0) s += "    " + d.place.block + "\n";
  s += "    expected:  " + side_line(d.expected, d.output, d.line) + "\n";
  s += "    candidate: " + side_line(d.candidate, d.output, d.line) + "\n";
  if (d.place.summary) {
    s += "    leaves of process " + std::to_string(d.place.pid) + " lv" +
         std::to_string(d.place.level) + " after request line " +
         std::to_string(d.request_line) + " (in ptsim):";
    if (d.place.leaves.empty()) {
      s += " none\n";
    } else {
      s += "\n";
      EntryTable table;
      for (const EntryView& e : d.place.leaves) table.add(e);
      s += table.render("      ");
    }
  }
  s += context_text("expected", d.expected_context, d.line);
  s += context_text("candidate", d.candidate_context, d.line);
  return s;
}

}  // namespace

// Bit i of mask stands for the Output of value i, so the names come in the order of the
// enumeration, whatever order the differences were found in. A mask of 0 gives an empty string.
std::string differing_names(unsigned mask) {
  std::string s;
  for (int i = 0; i < kOutputs; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    if (!s.empty()) s += ", ";
    s += output_name(static_cast<Output>(i));
  }
  return s;
}

std::string differing_json(unsigned mask) {
  std::string s = "[";
  for (int i = 0; i < kOutputs; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    // The string already holds the opening bracket, so a size above 1 means that a name has been
    // written and a comma is due.
    if (s.size() > 1) s += ", ";
    s += std::string("\"") + output_name(static_cast<Output>(i)) + "\"";
  }
  return s + "]";
}

namespace {

// null stands for an output that ended before this line. Otherwise length is that of the whole
// line, so a reader can tell that text was cut when it is the shorter.
std::string shown_json(const std::optional<ShownLine>& l) {
  if (!l) return "null";
  return "{\"line\": " + std::to_string(l->no) + ", \"text\": " + json_string(l->text) +
         ", \"length\": " + std::to_string(l->length) +
         ", \"line_feed\": " + (l->line_feed ? "true" : "false") + "}";
}

std::string context_json(const std::vector<ShownLine>& lines) {
  std::string s = "[";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i != 0) s += ", ";
    // Each element converts to a filled optional, so a context array holds objects and no null.
    s += shown_json(lines[i]);
  }
  return s + "]";
}

// The request that wrote a difference's line, or null.
std::string request_json(const Difference& d) {
  if (d.request_line == 0) return "null";
  return "{\"line\": " + std::to_string(d.request_line) +
         ", \"text\": " + json_string(d.request_text) + "}";
}

// Where a result line lies: its kind, process, level and place in its
// block as fields (null where they do not apply), and the words of the
// text report.
std::string block_json(const ResultLinePlace& p) {
  // Whether a number applies is passed apart from the number, so a level of 0 in a summary is
  // printed as 0 and not as null. For the block's line numbers, 0 itself means unset.
  const auto number_or_null = [](bool set, uint64_t n) {
    return set ? std::to_string(n) : std::string("null");
  };
  // kind is put between quotes as it is, without json_string, so it must hold no character that
  // JSON escapes.
  return std::string("{\"kind\": \"") + p.kind + "\", \"process\": " +
         (p.pid >= 0 ? std::to_string(p.pid) : std::string("null")) +
         ", \"level\": " + number_or_null(p.summary, static_cast<uint64_t>(p.level)) +
         ", \"block_line\": " + number_or_null(p.block_line != 0, p.block_line) +
         ", \"block_lines\": " + number_or_null(p.block_lines != 0, p.block_lines) +
         ", \"text\": " + json_string(p.block) + "}";
}

std::string difference_json(const Difference& d) {
  std::string s = std::string("{\"output\": \"") + output_name(d.output) + "\"";
  // A status has no lines, context or block: the object ends here with the two numbers and the
  // request, which is null when request_line is 0.
  if (d.output == Output::status) {
    s += ", \"expected\": " + std::to_string(d.expected_status) +
         ", \"candidate\": " + std::to_string(d.candidate_status) + ", \"request\": ";
    s += request_json(d);
    return s + "}";
  }
  // With no result file there is nothing to compare, so the members for lines are left out, not
  // set to null. "unreadable" appears only when true.
  if (d.no_file) {
    return s + ", \"no_result_file\": true" + (d.unreadable ? ", \"unreadable\": true}" : "}");
  }
  if (d.cut_at != 0) s += ", \"stopped_at\": " + std::to_string(d.cut_at);
  s += ", \"line\": " + std::to_string(d.line);
  s += ", \"expected\": " + shown_json(d.expected);
  s += ", \"candidate\": " + shown_json(d.candidate);
  s += ", \"request\": ";
  s += request_json(d);
  // Only result files are made of blocks, so "block" is absent for the other outputs, and "leaves"
  // is added just for a summary line.
  if (d.output == Output::result) {
    s += ", \"block\": " + block_json(d.place);
    if (d.place.summary) {
      s += ", \"leaves\": [";
      for (size_t i = 0; i < d.place.leaves.size(); ++i) {
        if (i != 0) s += ", ";
        s += entry_json(d.place.leaves[i]);
      }
      s += "]";
    }
  }
  s += ", \"context\": {\"expected\": " + context_json(d.expected_context) +
       ", \"candidate\": " + context_json(d.candidate_context) + "}}";
  return s;
}

}  // namespace

std::string difference_line(const Difference& d) {
  const std::string name = output_name(d.output);
  if (d.output == Output::status) {
    std::string s = "status: expected " + std::to_string(d.expected_status) + ", candidate " +
                    std::to_string(d.candidate_status);
    // For a status, the request line is the one where ptsim stops, not one that wrote a differing
    // line.
    if (d.request_line != 0) {
      s += " (ptsim stops at request line " + std::to_string(d.request_line) + ": " +
           request_text(d.request_text) + ")";
    }
    return s;
  }
  if (d.no_file) return std::string("result: ") + no_file_words(d);
  if (d.line == 0) {
    return name + ": candidate longer than expected, stopped at " + std::to_string(d.cut_at) +
           " bytes";
  }
  std::string s = name + " line " + std::to_string(d.line);
  if (d.request_line != 0) {
    s += " (request line " + std::to_string(d.request_line) + ": " +
         request_text(d.request_text) + ")";
  }
  return s + ": expected " + side_line(d.expected, d.output, d.line) + ", candidate " +
         side_line(d.candidate, d.output, d.line);
}

std::string undefined_input_text(const Verdict& v) {
  return "undefined input at request line " + std::to_string(v.undefined_line) + ": " +
         v.undefined_why;
}

std::string verdict_text(const std::string& file, const Verdict& v) {
  const std::string name = escaped(file);
  switch (v.kind) {
    // The kinds that fit on one line return from the switch; only differ goes on to the list of
    // differences.
    case Verdict::same: return name + ": same\n";
    case Verdict::failed: return name + ": failed: " + v.why + "\n";
    case Verdict::undefined: return name + ": " + undefined_input_text(v) + "\n";
    case Verdict::differ: break;
  }
  std::string s = name + ": differ in " + differing_names(v.differing) + "\n";
  // A differing verdict can carry undefined input as well; it is told before the differences,
  // since it bears on how to read them.
  if (v.undefined_line != 0) {
    s += "  the first difference begins at " + undefined_input_text(v) + ": " +
         request_text(v.undefined_request) + "\n";
  }
  for (const Difference& d : v.differences) s += difference_text(d);
  return s;
}

std::string run_json(const RunRecord& r) {
  // A run that never took place is null, not an object of zeros that could pass for a measurement.
  if (!r.ran) return "null";
  JsonObject o;
  for (const RecordField& f : record_fields(r)) {
    // Numbers go in as they are and the rest as JSON strings; the record's own flag decides, so a
    // new field needs no change here.
    if (f.number) o.raw(f.name, f.value);
    else o.text(f.name, f.value);
  }
  return o.str();
}

namespace {

// The members of a verdict's object after its verdict, without the run.
std::string verdict_members(const Verdict& v) {
  // Each string returned begins with a comma or is empty, because verdict_json puts it straight
  // after the "verdict" member.
  switch (v.kind) {
    case Verdict::same: return "";
    case Verdict::failed: return ", \"reason\": " + json_string(v.why);
    // Undefined input is written with the same members as a difference, so its outputs and
    // differences are kept in the JSON although verdict_text gives it a single line.
    case Verdict::undefined:
    case Verdict::differ: break;
  }
  std::string s;
  if (v.undefined_line != 0) {
    s += ", \"undefined\": {\"line\": " + std::to_string(v.undefined_line) +
         ", \"text\": " + json_string(v.undefined_request) +
         ", \"reason\": " + json_string(v.undefined_why) + "}";
  }
  s += ", \"outputs\": " + differing_json(v.differing) + ", \"differences\": [";
  for (size_t i = 0; i < v.differences.size(); ++i) {
    if (i != 0) s += ", ";
    s += difference_json(v.differences[i]);
  }
  return s + "]";
}

}  // namespace

const char* verdict_kind_name(Verdict::Kind k) {
  // The names are indexed by the value of the kind and must keep the order of Verdict::Kind. A
  // kind added without a name would leave a null pointer here, which verdict_json would append to
  // a string.
  static const char* const kNames[Verdict::kKinds] = {"same", "differ", "failed", "undefined"};
  return kNames[k];
}

std::string verdict_json(const std::string& file, const Verdict& v) {
  // One object on one line, ended by a line feed, so the output for many files can be read line by
  // line. A file judged same has just "file", "verdict" and "run".
  return "{\"file\": " + json_string(file) + ", \"verdict\": \"" + verdict_kind_name(v.kind) +
         "\"" + verdict_members(v) + ", \"run\": " + run_json(v.run) + "}\n";
}

}  // namespace ptsim::inspect
