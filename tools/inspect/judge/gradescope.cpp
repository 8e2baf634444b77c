// The points file and Gradescope's results.json.
#include "judge/gradescope.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "base/inspect.h"
#include "base/json.h"
#include "driver/driver.h"
#include "replay/entries.h"

namespace ptsim::inspect {

namespace {

// A path as the points file and the command line are matched: lexically
// normal ("./a.req" and "a.req", "d//a.req" and "d/a.req" alike).
std::string normal_path(const std::string& p) {
  // Works on the text alone, without asking the file system: "d/../a.req" becomes "a.req", and
  // symbolic links are not resolved.
  return std::filesystem::path(p).lexically_normal().string();
}

bool parse_points(const std::string& s, double& out) {
  // strtod would also take leading blanks, a sign, "inf" or "nan"; requiring a digit or a point
  // first keeps them out.
  if (s.empty() || !(std::isdigit(static_cast<unsigned char>(s[0])) || s[0] == '.')) return false;
  char* end = nullptr;
  errno = 0;
  out = std::strtod(s.c_str(), &end);
  // end must reach the end of the string, so "5x" is refused, and errno catches a number out of
  // double's range.
  return errno == 0 && end == s.c_str() + s.size() && std::isfinite(out) && out >= 0;
}

bool parse_visibility(const std::string& s, Visibility& out) {
  for (const Visibility v : {Visibility::visible, Visibility::hidden, Visibility::after_due_date,
                             Visibility::after_published}) {
    // Comparing with visibility_name() keeps the names read here the same as those written to the
    // results.
    if (s == visibility_name(v)) {
      out = v;
      return true;
    }
  }
  return false;
}

// Cuts text after its first `lines` lines, saying how many more there were.
std::string first_lines(const std::string& text, size_t lines) {
  size_t at = 0;
  for (size_t n = 0; n < lines; ++n) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string::npos) return text;
    at = nl + 1;
  }
  // Text that ends right at the limit is returned whole, with no note. With lines = 3, a text of
  // five lines keeps three and ends in "(2 more lines)".
  if (at >= text.size()) return text;
  size_t more = 0;
  for (size_t i = at; i < text.size(); ++i) more += text[i] == '\n';
  return text.substr(0, at) + "  ... (" + std::to_string(more) + " more lines)\n";
}

}  // namespace

const char* visibility_name(Visibility v) {
  // Indexed by the enumerator's value, so the order here must stay that of Visibility.
  static const char* const kNames[] = {"visible", "hidden", "after_due_date", "after_published"};
  return kNames[static_cast<int>(v)];
}

bool read_points(const char* sub, const std::string& path, const std::vector<std::string>& files,
                 std::vector<Points>& out) {
  // Files that no line names keep a default Points; that is not an error.
  out.assign(files.size(), Points{});
  std::string text;
  const int fd = open_request_file(path.c_str());
  if (fd < 0 || !read_all(fd, text)) {
    file_error((std::string(sub) + ": --points: cannot read").c_str(), path, errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  std::vector<std::string> normal;
  for (const std::string& f : files) normal.push_back(normal_path(f));
  // Set once a line has given a file its points, so that a second line for the same path is
  // refused.
  std::vector<bool> named(files.size(), false);
  size_t line_no = 0;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    // A last line without a line feed runs to the end of the text; at then passes the end and the
    // loop stops.
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    ++line_no;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const auto fail = [&](const std::string& why) {
      error(std::string(sub) + ": --points: " + escaped(path) + " line " +
            std::to_string(line_no) + ": " + why);
      return false;
    };
    const size_t start = line.find_first_not_of(" \t");
    // Blank lines and # comments are skipped after line_no was raised, so messages give the line's
    // true number in the file.
    if (start == std::string::npos || line[start] == '#') continue;
    // POINTS and VISIBILITY, then the file: the rest of the line.
    std::string fields[2];
    size_t pos = start;
    for (std::string& f : fields) {
      const size_t end = line.find_first_of(" \t", pos);
      f = line.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
      pos = end == std::string::npos ? line.size() : line.find_first_not_of(" \t", end);
      // Nothing but blanks after a field puts pos at the line's end, so the substr calls give
      // empty strings instead of throwing. A file name may hold blanks: "5 visible a b.req" names
      // "a b.req".
      if (pos == std::string::npos) pos = line.size();
    }
    const std::string file = line.substr(pos);
    Points p;
    if (!parse_points(fields[0], p.points)) {
      return fail("POINTS must be a number of at least 0, not " + inspect::quoted(fields[0]));
    }
    if (!parse_visibility(fields[1], p.visibility)) {
      return fail("VISIBILITY must be visible, hidden, after_due_date or after_published, not " +
                  inspect::quoted(fields[1]));
    }
    if (file.empty()) return fail("needs POINTS VISIBILITY REQUEST_FILE");
    const std::string want = normal_path(file);
    // files.size() stands for no match, as no index can equal it.
    size_t found = files.size();
    for (size_t i = 0; i < files.size(); ++i) {
      if (normal[i] == want) {
        if (named[i]) return fail(escaped(file) + " is named twice");
        named[i] = true;
        out[i] = p;
        found = i;
        // The same file given twice on the command line takes the line twice.
      }
    }
    if (found == files.size()) return fail(escaped(file) + " is none of the request files given");
  }
  return true;
}

bool passes(const Verdict& v, bool strict) {
  // Strictness matters only for an undefined verdict; one that differs or failed never passes.
  return v.kind == Verdict::same || (v.kind == Verdict::undefined && !strict);
}

std::string first_difference_text(const std::string& file, const Verdict& v) {
  // With fewer than two differences there is nothing to drop, so the verdict is shown without
  // copying it.
  if (v.kind != Verdict::differ || v.differences.size() < 2) {
    return first_lines(verdict_text(file, v), kShownLines);
  }
  Verdict first = v;
  // Only the list of differences is cut down; v.differing stays as it was, so the heading still
  // names every output that differs.
  first.differences.clear();
  if (const Difference* d = first_difference(v)) first.differences.push_back(*d);
  return first_lines(verdict_text(file, first), kShownLines);
}

std::string points_text(double p) {
  char buf[64];
  // Six decimals always put a point in the text, which stops the zero stripping: 2.5 goes from
  // "2.500000" to "2.5", while 100 goes to "100." and then loses the point, keeping its own zeros.
  std::snprintf(buf, sizeof buf, "%.6f", p);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

std::string results_json(const std::vector<GradedTest>& tests, double execution_time,
                         const std::string& output) {
  // The total is the sum of the tests' scores, added before any is rounded to text.
  double score = 0;
  for (const GradedTest& t : tests) score += t.score;
  std::string s = "{\n  \"score\": " + points_text(score) +
                  ",\n  \"execution_time\": " + seconds_text(execution_time) +
                  ",\n  \"output\": " + json_string(output) +
                  ",\n  \"visibility\": \"visible\",\n  \"tests\": [";
  for (size_t i = 0; i < tests.size(); ++i) {
    const GradedTest& t = tests[i];
    JsonObject o;
    o.text("name", t.name)
        .raw("score", points_text(t.score))
        .raw("max_score", points_text(t.max_score))
        .text("status", t.passed ? "passed" : "failed")
        .text("output", t.output)
        .text("visibility", visibility_name(t.visibility));
    // The separator comes before each test, so no comma follows the last one, which JSON would not
    // allow.
    s += (i == 0 ? "\n    " : ",\n    ") + o.str();
  }
  // Without tests the bracket closes on the line that opened it, giving "[]".
  return s + (tests.empty() ? "]\n}\n" : "\n  ]\n}\n");
}

}  // namespace ptsim::inspect
