// The brief, TAP and JUnit reports of verdicts.
#include "judge/reporters.h"

#include <ctime>

#include "base/inspect.h"
#include "base/json.h"
#include "replay/entries.h"

namespace ptsim::inspect {

namespace {

// The one-line words of a verdict after "FILE: ".
std::string verdict_words(const Verdict& v) {
  switch (v.kind) {
    case Verdict::same: return "same";
    case Verdict::failed: return "failed: " + v.why;
    case Verdict::undefined: return undefined_input_text(v);
    case Verdict::differ: break;
  }
  std::string s = "differ in " + differing_names(v.differing);
  const Difference* d = first_difference(v);
  if (d == nullptr) return s;
  // The output is named when more than one differs.
  const bool one = (v.differing & (v.differing - 1)) == 0;
  const std::string name = one ? "" : std::string(output_name(d->output)) + " ";
  std::string where;
  if (d->output == Output::status) {
    where = name + "expected " + std::to_string(d->expected_status) + ", candidate " +
            std::to_string(d->candidate_status);
  } else if (d->no_file) {
    where = no_file_words(*d);
  } else if (d->line == 0) {
    where = name + "candidate longer than expected, stopped at " + std::to_string(d->cut_at) +
            " bytes";
  } else {
    where = name + "line " + std::to_string(d->line);
  }
  if (d->request_line != 0) where += ", request line " + std::to_string(d->request_line);
  if (v.undefined_line != 0) where += "; " + undefined_input_text(v);
  return s + " (" + where + ")";
}

// Text for XML, as element content or an attribute value: the markup
// characters as references; a byte that is no printable ASCII (none comes
// from the reports, which escape them), every control byte alike, as a \xNN
// escape, so that the document is well-formed whatever it is given.
std::string xml_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          append_byte_escape(out, c);
        } else {
          out += ch;
        }
    }
  }
  return out;
}

// Element content keeps its line feeds as they are.
std::string xml_content(std::string_view s) {
  std::string out;
  size_t start = 0;
  for (size_t nl; (nl = s.find('\n', start)) != std::string_view::npos; start = nl + 1) {
    out += xml_text(s.substr(start, nl - start));
    out += '\n';
  }
  return out + xml_text(s.substr(start));
}

// A path as a test's or suite's name: as given, but with each run of
// slashes as one, so that "dir//a.req" and "dir/a.req" name the same test.
std::string path_name(std::string_view path) {
  std::string out;
  for (const char ch : path) {
    if (ch == '/' && !out.empty() && out.back() == '/') continue;
    out += ch;
  }
  return out;
}

// A TAP description or directive reason: printable ASCII as it is but for
// # and \, which TAP escapes with a \; any other byte as \xNN.
std::string tap_words(std::string_view s) {
  std::string out;
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c == '#' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7f) {
      append_byte_escape(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

// The YAML block of a failure: each value a JSON scalar, which YAML reads
// as the same value.
std::string tap_yaml(const Verdict& v) {
  std::string y = "  ---\n";
  const auto field = [&y](const char* key, const std::string& value) {
    y += std::string("  ") + key + ": " + value + "\n";
  };
  if (v.kind == Verdict::failed) {
    field("message", json_string("failed: " + v.why));
    return y + "  ...\n";
  }
  field("message", json_string(verdict_words(v)));
  field("outputs", differing_json(v.differing));
  if (const Difference* d = first_difference(v)) {
    field("output", json_string(output_name(d->output)));
    if (d->output == Output::status) {
      field("expected", std::to_string(d->expected_status));
      field("candidate", std::to_string(d->candidate_status));
    } else if (d->no_file) {
      field("candidate", json_string(no_file_words(*d)));
    } else {
      if (d->cut_at != 0) field("stopped_at", std::to_string(d->cut_at));
      if (d->line != 0) {
        field("line", std::to_string(d->line));
        field("expected", d->expected ? json_string(d->expected->text) : "null");
        field("candidate", d->candidate ? json_string(d->candidate->text) : "null");
      }
    }
    if (d->request_line != 0) {
      field("request_line", std::to_string(d->request_line));
      field("request", json_string(d->request_text));
    }
  }
  return y + "  ...\n";
}

// The message of a test case: the first difference in one line, the
// reason of a failed run, or the undefined input.
std::string verdict_kind_message(const Verdict& v) {
  switch (v.kind) {
    case Verdict::same: return "";
    case Verdict::failed: return v.why;
    case Verdict::undefined: return undefined_input_text(v);
    case Verdict::differ: break;
  }
  const Difference* d = first_difference(v);
  return d != nullptr ? difference_line(*d) : "differ in " + differing_names(v.differing);
}

}  // namespace

std::string verdict_brief(const std::string& file, const Verdict& v) {
  return escaped(file) + ": " + verdict_words(v) + "\n";
}

std::string counts_line(size_t files, const size_t counts[Verdict::kKinds], bool sandboxed) {
  return std::to_string(files) + " files: " + std::to_string(counts[Verdict::same]) + " same, " +
         std::to_string(counts[Verdict::differ]) + " differ, " +
         (counts[Verdict::undefined] != 0
              ? std::to_string(counts[Verdict::undefined]) + " undefined input, "
              : "") +
         std::to_string(counts[Verdict::failed]) + " failed, " +
         (sandboxed ? "sandboxed" : "not sandboxed") + "\n";
}

std::string tap_header(size_t files) { return "TAP version 14\n1.." + std::to_string(files) + "\n"; }

std::string tap_result(size_t number, const std::string& file, const Verdict& v) {
  const std::string head = " " + std::to_string(number) + " - " + tap_words(file);
  switch (v.kind) {
    case Verdict::same: return "ok" + head + "\n";
    case Verdict::undefined:
      return "ok" + head + " # SKIP " + tap_words(undefined_input_text(v)) + "\n";
    case Verdict::differ:
    case Verdict::failed: break;
  }
  return "not ok" + head + "\n" + tap_yaml(v);
}

std::string tap_comment(const std::string& text) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    out += "# " + escaped(std::string_view(text).substr(start, nl - start)) + "\n";
    start = nl + 1;
  }
  return out;
}

JunitReport::JunitReport(const std::string& suite) : suite_(xml_text(path_name(suite))) {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  char buf[32] = "";
  if (::gmtime_r(&now, &utc) != nullptr) std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &utc);
  timestamp_ = buf;
}

void JunitReport::add(const std::string& file, const Verdict& v, double seconds) {
  ++tests_;
  ++counts_[v.kind];
  cases_ += "    <testcase classname=\"" + suite_ + "\" name=\"" + xml_text(path_name(file)) +
            "\" time=\"" + seconds_text(seconds) + "\"";
  // The candidate's run comes first, as the schema places properties.
  std::string body;
  if (v.run.ran) {
    body += "      <properties>\n";
    for (const RecordField& f : record_fields(v.run)) {
      body += std::string("        <property name=\"") + f.name + "\" value=\"" +
              xml_text(f.value) + "\"/>\n";
    }
    body += "      </properties>\n";
  }
  const std::string message = xml_text(verdict_kind_message(v));
  switch (v.kind) {
    case Verdict::same: break;
    case Verdict::undefined: body += "      <skipped message=\"" + message + "\"/>\n"; break;
    case Verdict::failed:
      body += "      <error type=\"failed\" message=\"" + message + "\">" +
              xml_content(verdict_text(file, v)) + "</error>\n";
      break;
    case Verdict::differ:
      body += "      <failure type=\"differ\" message=\"" + message + "\">" +
              xml_content(verdict_text(file, v)) + "</failure>\n";
      break;
  }
  cases_ += body.empty() ? "/>\n" : ">\n" + body + "    </testcase>\n";
}

std::string JunitReport::document(double seconds) const {
  const std::string counts = "tests=\"" + std::to_string(tests_) + "\" failures=\"" +
                             std::to_string(counts_[Verdict::differ]) + "\" errors=\"" +
                             std::to_string(counts_[Verdict::failed]) + "\" skipped=\"" +
                             std::to_string(counts_[Verdict::undefined]) + "\" time=\"" +
                             seconds_text(seconds) + "\"";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites name=\"ptsim-inspect\" " +
         counts + ">\n  <testsuite name=\"" + suite_ + "\" " + counts + " timestamp=\"" +
         timestamp_ + "\">\n" + cases_ + "  </testsuite>\n</testsuites>\n";
}

}  // namespace ptsim::inspect
