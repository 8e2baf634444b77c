// Comparing the outputs of ptsim and a candidate, and reporting what differs.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "outputs.h"
#include "replay.h"
#include "run_options.h"

namespace ptsim::inspect {

namespace {

constexpr size_t kBlock = 1 << 16;
constexpr uint64_t kContext = 2;  // lines shown before and after a difference

// Reads up to buf.size() bytes; 0 at the end of the file or on an error.
size_t read_block(int fd, std::vector<char>& buf) {
  for (;;) {
    const ssize_t n = ::read(fd, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    return n > 0 ? static_cast<size_t>(n) : 0;
  }
}

// Compares two files byte for byte, a block at a time: 0 when they hold the
// same bytes, otherwise the number (from 1) of the first line that differs.
uint64_t first_differing_line(int a, int b) {
  static std::vector<char> ba(kBlock), bb(kBlock);  // made once: compare calls this per output
  size_t na = 0, nb = 0, pa = 0, pb = 0;  // bytes in each buffer, bytes used
  uint64_t line = 1;
  for (;;) {
    if (pa == na) na = read_block(a, ba), pa = 0;
    if (pb == nb) nb = read_block(b, bb), pb = 0;
    if (na == 0 || nb == 0) return na == 0 && nb == 0 ? 0 : line;
    const size_t n = std::min(na - pa, nb - pb);
    const char* x = ba.data() + pa;
    const char* y = bb.data() + pb;
    size_t i = n;
    if (std::memcmp(x, y, n) != 0) {
      i = 0;
      while (x[i] == y[i]) ++i;
    }
    line += static_cast<uint64_t>(std::count(x, x + i, '\n'));
    if (i < n) return line;
    pa += n;
    pb += n;
  }
}

// Lines first..last of a file, each cut to kShownBytes; fewer when the
// file ends sooner.
std::vector<ShownLine> shown_lines(const std::string& path, uint64_t first, uint64_t last) {
  std::vector<ShownLine> out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  std::vector<char> buf(kBlock);
  uint64_t no = 1;
  ShownLine cur;
  bool in_line = false;  // bytes of line `no` have been seen
  for (size_t n; no <= last && (n = read_block(fd, buf)) > 0;) {
    const char* p = buf.data();
    const char* end = p + n;
    while (p < end && no <= last) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
      const char* stop = nl != nullptr ? nl : end;
      if (no >= first) {
        const size_t len = static_cast<size_t>(stop - p);
        const size_t room = kShownBytes - std::min(kShownBytes, cur.text.size());
        cur.text.append(p, std::min(room, len));
        cur.length += len;
      }
      in_line = true;
      if (nl == nullptr) break;
      if (no >= first) {
        cur.no = no;
        out.push_back(cur);
      }
      cur = ShownLine{};
      in_line = false;
      ++no;
      p = nl + 1;
    }
  }
  if (in_line && no >= first && no <= last) {
    cur.no = no;
    cur.line_feed = false;
    out.push_back(cur);
  }
  ::close(fd);
  return out;
}

// The request during which ptsim writes line `line` of its trace (of its
// diagnostics when diagnostics is set), found by replaying the request file
// with the library's streams collected and their lines counted after each
// request.  False when no request wrote it.
bool origin_of_line(const std::string& request_path, bool diagnostics, uint64_t line,
                    uint64_t& request_line, std::string& request_text) {
  const int fd = open_request_file(request_path.c_str());
  if (fd < 0) return false;
  bool found = false;
  {
    LibraryCapture capture;
    Replay rp(fd);
    Replay::Step s;
    uint64_t lines = 0;
    while (!found && rp.step(s)) {
      if (s.kind == Replay::Kind::skipped) continue;
      if (s.kind == Replay::Kind::not_run) break;
      std::string trace = capture.take_trace();
      std::string diag = capture.take_diag();
      const std::string& text = diagnostics ? diag : trace;
      lines += static_cast<uint64_t>(std::count(text.begin(), text.end(), '\n'));
      // The driver's last diagnostic follows the line it refused.
      if (lines >= line || (diagnostics && s.kind == Replay::Kind::refused)) {
        found = true;
        request_line = s.line_no;
        request_text = std::string(s.text);
      }
    }
  }
  ::close(fd);
  return found;
}

// The line ptsim stops at, which makes its status 255: found by replaying
// the request file.  False when it reads the file to its end.
bool stop_line(const std::string& request_path, uint64_t& request_line,
               std::string& request_text) {
  const int fd = open_request_file(request_path.c_str());
  if (fd < 0) return false;
  bool found = false;
  {
    Replay rp(fd);
    Replay::Step s;
    while (!found && rp.step(s)) {
      if (s.kind == Replay::Kind::refused) {
        found = true;
        request_line = s.line_no;
        request_text = std::string(s.text);
      }
    }
  }
  ::close(fd);
  return found;
}

// Fills d's lines and context for its first differing line, from both files.
void show_difference(Difference& d, const std::string& expected_path,
                     const std::string& candidate_path) {
  const uint64_t first = d.line > kContext ? d.line - kContext : 1;
  const uint64_t last = d.line + kContext;
  d.expected_context = shown_lines(expected_path, first, last);
  d.candidate_context = shown_lines(candidate_path, first, last);
  for (const ShownLine& l : d.expected_context) {
    if (l.no == d.line) d.expected = l;
  }
  for (const ShownLine& l : d.candidate_context) {
    if (l.no == d.line) d.candidate = l;
  }
}

// Compares one output of both sides; true when it differs.  In detail,
// records where.
bool compare_output(const Trial& t, Output o, bool detail, const std::string& request,
                    Verdict& v) {
  const std::string exp_path = t.output_path(false, o);
  const std::string cand_path = t.output_path(true, o);
  const int a = ::open(exp_path.c_str(), O_RDONLY | O_CLOEXEC);
  const int b = cand_path.empty() ? -1 : ::open(cand_path.c_str(), O_RDONLY | O_CLOEXEC);
  Difference d;
  d.output = o;
  const int k = static_cast<int>(o) - 1;
  if (t.cut[k]) d.cut_at = t.cap;
  if (b < 0 && o == Output::result) {
    d.no_file = true;
  } else {
    d.line = first_differing_line(a, b);
  }
  if (a >= 0) ::close(a);
  if (b >= 0) ::close(b);
  if (!d.no_file && d.line == 0 && d.cut_at == 0) return false;
  v.differing |= output_bit(o);
  if (!detail) return true;
  if (!d.no_file) {
    show_difference(d, exp_path, cand_path);
    if (o == Output::result) {
      if (locate_result_line(request, exp_path, d.line, d.place) == 1) {
        d.request_line = d.place.request_line;
        d.request_text = d.place.request_text;
      }
    } else {
      origin_of_line(request, o == Output::diagnostics, d.line, d.request_line, d.request_text);
    }
  }
  v.differences.push_back(std::move(d));
  return true;
}

// "ptsim" or "the candidate", with how it ended.
std::string failure(const char* who, const RunEnd& e, const Limits& limits) {
  return std::string(who) + " " + describe_end(e, limits);
}

// A candidate that failed, or exited with another status than ptsim's,
// after using at least half of its address space in resident memory: most
// likely an allocation that --memory refused.  Why, or "".
std::string memory_failure(const Trial& t, const Limits& limits) {
  const bool failed = t.candidate.kind == RunEnd::signaled ||
                      (t.candidate.kind == RunEnd::exited && t.candidate.code != 0 &&
                       t.candidate.code != t.expected.code);
  const uint64_t peak_mib = static_cast<uint64_t>(std::max(0L, t.peak_kib)) / 1024;
  if (!failed || limits.memory_mib == 0 || peak_mib * 2 < limits.memory_mib) return "";
  return "the candidate exceeded --memory " + std::to_string(limits.memory_mib) + " MiB (" +
         std::to_string(peak_mib) + " MiB resident at its peak), then " +
         (t.candidate.kind == RunEnd::exited ? "ended with " : "") +
         describe_end(t.candidate, limits);
}

// True when ptsim's outputs are no longer the size they had when it ended.
bool expected_changed(const Trial& t) {
  for (int k = 0; k < 3; ++k) {
    struct stat st;
    if (!t.outputs[0][k] || ::fstat(t.outputs[0][k].get(), &st) != 0 ||
        static_cast<uint64_t>(st.st_size) != t.expected_size[k]) {
      return true;
    }
  }
  return false;
}

}  // namespace

Verdict judge(const Trial& t, const Limits& limits, bool detail) {
  Verdict v;
  v.kind = Verdict::failed;
  if (t.read_error != 0) {
    v.why = std::string("cannot read the request file: ") + std::strerror(t.read_error);
    return v;
  }
  if (t.expected.kind != RunEnd::exited) {
    v.why = failure("ptsim itself", t.expected, limits);
    return v;
  }
  if (expected_changed(t)) {
    v.why = "ptsim's outputs changed after it finished";
    return v;
  }
  if (t.request_changed) {
    v.why = "the candidate changed its request file";
    return v;
  }
  // An output cut off is a difference in it, however the candidate ended.
  const bool cut = t.cut[0] || t.cut[1] || t.cut[2];
  if (!cut) {
    v.why = memory_failure(t, limits);
    if (!v.why.empty()) return v;
    if (t.candidate.kind != RunEnd::exited) {
      v.why = failure("the candidate", t.candidate, limits);
      if (t.candidate.kind == RunEnd::signaled) v.signal = t.candidate.code;
      return v;
    }
  }
  // Both sides exited: their codes are the exit statuses.
  const int es = t.expected.code, cs = t.candidate.code;
  if (t.candidate.kind == RunEnd::exited && es != cs) {
    v.differing |= output_bit(Output::status);
    if (detail) {
      Difference d;
      d.output = Output::status;
      d.expected_status = es;
      d.candidate_status = cs;
      stop_line(t.request_path(), d.request_line, d.request_text);
      v.differences.push_back(d);
    }
  }
  for (const Output o : {Output::result, Output::trace, Output::diagnostics}) {
    compare_output(t, o, detail, t.request_path(), v);
  }
  v.kind = v.differing != 0 ? Verdict::differ : Verdict::same;
  return v;
}

namespace {

// A shown line in double quotes, with what was cut and a missing line feed.
std::string quoted_line(const ShownLine& l) {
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
    s += std::string(l.no == line ? "      > " : "        ") + no + "  " + quoted_line(l) + "\n";
  }
  return s;
}

std::string difference_text(const Difference& d) {
  const char* name = output_name(d.output);
  if (d.output == Output::status) {
    std::string s = "  status: expected " + std::to_string(d.expected_status) + ", candidate " +
                    std::to_string(d.candidate_status);
    if (d.request_line != 0) {
      s += " (ptsim stops at request line " + std::to_string(d.request_line) + ": " +
           request_text(d.request_text) + ")";
    }
    return s + "\n";
  }
  if (d.no_file) return "  result: no result file\n";
  std::string s;
  if (d.cut_at != 0) {
    s = std::string("  ") + name + ": candidate longer than expected, stopped at " +
        std::to_string(d.cut_at) + " bytes\n";
    if (d.line == 0) return s;
  }
  s += std::string("  ") + name + " line " + std::to_string(d.line) + ": ";
  if (d.request_line != 0) {
    s += "request line " + std::to_string(d.request_line) + ": " + request_text(d.request_text);
  } else if (d.output == Output::result && !d.place.block.empty()) {
    s += d.place.block;
  } else {
    s += "no request wrote it";
  }
  s += "\n";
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

std::string differing_names(unsigned mask) {
  std::string s;
  for (int i = 0; i < kOutputs; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    if (!s.empty()) s += ", ";
    s += output_name(static_cast<Output>(i));
  }
  return s;
}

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

std::string difference_json(const Difference& d) {
  std::string s = std::string("{\"output\": \"") + output_name(d.output) + "\"";
  if (d.output == Output::status) {
    s += ", \"expected\": " + std::to_string(d.expected_status) +
         ", \"candidate\": " + std::to_string(d.candidate_status) + ", \"request\": ";
    s += request_json(d);
    return s + "}";
  }
  if (d.no_file) return s + ", \"no_result_file\": true}";
  if (d.cut_at != 0) s += ", \"stopped_at\": " + std::to_string(d.cut_at);
  s += ", \"line\": " + std::to_string(d.line);
  s += ", \"expected\": " + shown_json(d.expected);
  s += ", \"candidate\": " + shown_json(d.candidate);
  s += ", \"request\": ";
  s += request_json(d);
  if (d.output == Output::result) {
    s += ", \"block\": " + json_string(d.place.block);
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

std::string verdict_text(const std::string& file, const Verdict& v) {
  const std::string name = escaped(file);
  switch (v.kind) {
    case Verdict::same: return name + ": same\n";
    case Verdict::failed: return name + ": failed: " + v.why + "\n";
    case Verdict::differ: break;
  }
  std::string s = name + ": differ in " + differing_names(v.differing) + "\n";
  for (const Difference& d : v.differences) s += difference_text(d);
  return s;
}

std::string verdict_json(const std::string& file, const Verdict& v) {
  std::string s = "{\"file\": " + json_string(file) + ", \"verdict\": ";
  switch (v.kind) {
    case Verdict::same: return s + "\"same\"}\n";
    case Verdict::failed: return s + "\"failed\", \"reason\": " + json_string(v.why) + "}\n";
    case Verdict::differ: break;
  }
  s += "\"differ\", \"outputs\": [";
  bool first = true;
  for (int i = 0; i < kOutputs; ++i) {
    if ((v.differing & (1u << i)) == 0) continue;
    if (!first) s += ", ";
    first = false;
    s += std::string("\"") + output_name(static_cast<Output>(i)) + "\"";
  }
  s += "], \"differences\": [";
  for (size_t i = 0; i < v.differences.size(); ++i) {
    if (i != 0) s += ", ";
    s += difference_json(v.differences[i]);
  }
  return s + "]}\n";
}

}  // namespace ptsim::inspect
