// Comparing the outputs of ptsim and a candidate: the verdict on a trial,
// and for each output that differs where it first does and which request
// wrote it.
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
    d.unreadable = t.result_unreadable;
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

// A run the launcher ended because its processes together held more than
// --memory (resident memory, and inside the sandbox /dev/shm), or kept more
// than --disk.  Why, or "".
std::string killed_at_limit(const Trial& t, const Limits& limits) {
  if (t.record.limit == Limit::disk && t.candidate.kind == RunEnd::signaled) {
    return "the candidate filled its --disk " + std::to_string(limits.disk_mib) +
           " MiB: its processes were killed";
  }
  if (t.record.limit != Limit::memory) return "";
  const uint64_t peak_mib = static_cast<uint64_t>(std::max<int64_t>(0, t.record.peak_kib)) / 1024;
  return "the candidate exceeded --memory " + std::to_string(limits.memory_mib) + " MiB (" +
         std::to_string(peak_mib) + " MiB at its peak): its processes were killed";
}

// The first line of the candidate's diagnostics, shown in a report (at
// most 200 bytes, non-printable bytes escaped).
std::string first_diagnostic(const Trial& t) {
  const Fd& fd = t.outputs[1][2];
  if (!fd) return "";
  char buf[256];
  const ssize_t n = ::pread(fd.get(), buf, sizeof buf, 0);
  if (n <= 0) return "";
  std::string line(buf, static_cast<size_t>(n));
  if (const size_t nl = line.find('\n'); nl != std::string::npos) line.resize(nl);
  if (line.size() > 200) line.resize(200);
  return escaped(line);
}

// A limit the candidate reached and then failed for (its outputs differ):
// a fork refused at --max-procs, its run directory full at --disk, or a
// program it could not start inside the sandbox (the shell's status 126
// or 127).  Why, or "".
std::string limit_failure(const Trial& t, const Limits& limits) {
  const std::string then = ", then " + std::string(t.candidate.kind == RunEnd::exited
                                                       ? "ended with "
                                                       : "") +
                           describe_end(t.candidate, limits);
  if (t.record.limit == Limit::procs) {
    return "the candidate reached --max-procs " + std::to_string(limits.max_procs) +
           " (a fork was refused)" + then;
  }
  if (t.record.limit == Limit::disk) {
    return "the candidate filled its --disk " + std::to_string(limits.disk_mib) + " MiB" + then;
  }
  if (limits.sandbox && t.candidate.kind == RunEnd::exited &&
      (t.candidate.code == 126 || t.candidate.code == 127) && t.candidate.code != t.expected.code) {
    const std::string said = first_diagnostic(t);
    return "the candidate could not start a program inside the sandbox" +
           (said.empty() ? std::string(" (exit status ") + std::to_string(t.candidate.code) + ")"
                         : ": " + said);
  }
  return "";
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

// The request lines at which one difference may begin: from lo through
// hi.  Output differs first at a line that some request of ptsim's wrote;
// when that is the first line the request wrote there, the candidate may
// already have parted ways on a line between the previous such request and
// this one (a line ptsim skips, for instance), otherwise on this request.
struct Window {
  uint64_t lo = 1, hi = UINT64_MAX;
};

// Where in ptsim's replay of a request file each differing output's first
// differing line was written.
struct Origins {
  struct One {
    uint64_t target = 0;     // the first differing line
    uint64_t lines = 0;      // lines written so far
    uint64_t last = 0;       // the last request line that wrote any
    uint64_t writer = 0;     // the request line that wrote target (0: none)
    bool first = false;      // target is the first line that request wrote
    uint64_t before = 0;     // the request line that wrote there before it
  } o[3];                    // result, trace, diagnostics
  uint64_t stop = 0;         // the line ptsim stops at
  uint64_t last_run = 0;     // the last line carried out
};

uint64_t lines_in(const std::string& s) {
  return static_cast<uint64_t>(std::count(s.begin(), s.end(), '\n'));
}

Origins find_origins(const std::string& request_path, const Verdict& v) {
  Origins g;
  for (const Difference& d : v.differences) {
    if (d.output != Output::status && !d.no_file) g.o[static_cast<int>(d.output) - 1].target = d.line;
  }
  const int fd = open_request_file(request_path.c_str());
  if (fd < 0) return g;
  {
    LibraryCapture capture;
    Replay rp(fd, true);
    Replay::Step s;
    while (rp.step(s)) {
      if (s.kind == Replay::Kind::skipped) continue;
      if (s.kind == Replay::Kind::not_run) break;
      if (s.kind == Replay::Kind::refused) g.stop = s.line_no;
      else g.last_run = s.line_no;
      const uint64_t written[3] = {lines_in(rp.take_result()), lines_in(capture.take_trace()),
                                   lines_in(capture.take_diag())};
      for (int k = 0; k < 3; ++k) {
        Origins::One& one = g.o[k];
        // The driver's last diagnostic follows the line ptsim stops at.
        const uint64_t n =
            k == 2 && s.kind == Replay::Kind::refused ? UINT64_MAX - one.lines : written[k];
        if (n == 0) continue;
        if (one.writer == 0 && one.target > one.lines && one.target - one.lines <= n) {
          one.writer = s.line_no;
          one.first = one.target == one.lines + 1;
          one.before = one.last;
        }
        one.lines += n;
        one.last = s.line_no;
      }
    }
  }
  ::close(fd);
  return g;
}

// The first line from w.lo through w.hi that is undefined input, 0 if none.
uint64_t first_undefined(const std::string& request_path, const Window& w, std::string& text,
                         std::string& why) {
  const int fd = open_request_file(request_path.c_str());
  if (fd < 0) return 0;
  uint64_t found = 0;
  {
    Replay rp(fd);
    Replay::Step s;
    while (found == 0 && rp.step(s) && s.line_no <= w.hi) {
      if (s.line_no < w.lo) continue;
      const LineReading r = read_step(s);
      const Undefined u = undefined_input(r);
      if (u == Undefined::none) continue;
      found = s.line_no;
      text = std::string(s.text);
      why = undefined_text(u, r);
    }
  }
  ::close(fd);
  return found;
}

// Whether the first difference of a differing verdict begins at undefined
// input: the earliest of the differences' windows (the narrowest of those
// that end there) holds such a line.  Then the verdict is undefined.
void find_undefined(const std::string& request_path, Verdict& v) {
  const Origins g = find_origins(request_path, v);
  Window best;
  bool any = false;
  for (const Difference& d : v.differences) {
    Window w;
    if (d.output == Output::status) {
      // The status follows from the line ptsim stops at, or from the end.
      if (g.stop != 0) w.lo = w.hi = g.stop;
      else w.lo = std::max<uint64_t>(g.last_run, 1);
    } else if (!d.no_file) {
      const Origins::One& one = g.o[static_cast<int>(d.output) - 1];
      if (one.writer != 0) {
        w.hi = one.writer;
        w.lo = one.first ? one.before + 1 : one.writer;
      } else {
        w.lo = one.last + 1;  // past all that ptsim wrote there
      }
    }
    if (g.stop != 0) w.hi = std::min(w.hi, g.stop);  // ptsim reads no further
    w.lo = std::min(w.lo, w.hi);
    if (!any || w.hi < best.hi || (w.hi == best.hi && w.lo > best.lo)) best = w;
    any = true;
  }
  if (!any) return;
  v.undefined_line = first_undefined(request_path, best, v.undefined_request, v.undefined_why);
  if (v.undefined_line != 0) v.kind = Verdict::undefined;
}

}  // namespace

const Difference* first_difference(const Verdict& v) {
  const Difference* first = nullptr;
  for (const Difference& d : v.differences) {
    const auto key = [](const Difference& x) {
      return x.request_line != 0 ? x.request_line : UINT64_MAX;
    };
    if (first == nullptr || key(d) < key(*first)) first = &d;
  }
  return first;
}

Verdict judge(const Trial& t, const Limits& limits, bool detail) {
  Verdict v;
  v.run = t.record;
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
  if (!t.refused.empty()) {
    v.why = t.refused;
    return v;
  }
  if (t.request_changed) {
    v.why = "the candidate changed its request file";
    return v;
  }

  // An output cut off is a difference in it, however the candidate ended.
  const bool cut = t.cut[0] || t.cut[1] || t.cut[2];
  if (!cut) {
    v.why = killed_at_limit(t, limits);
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
  if (v.kind == Verdict::differ && !cut) {
    v.why = limit_failure(t, limits);
    if (!v.why.empty()) {
      v.kind = Verdict::failed;
      v.differing = 0;
      v.differences.clear();
      return v;
    }
  }
  if (detail && v.kind == Verdict::differ) find_undefined(t.request_path(), v);
  return v;
}

}  // namespace ptsim::inspect
