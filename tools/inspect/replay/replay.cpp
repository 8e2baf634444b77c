/*
 * Feeds a request file to the request handler one line at a time and stops carrying lines out at
 * the first refusal. replay_operands opens the file, builds a Replay on its descriptor and loops
 * on step(), passing each Step to the callback. The page tables live in the global proc_vms, not
 * in Replay, so constructing a second Replay wipes what the first one built.
 */
#include "replay/replay.h"

#include <unistd.h>

#include <cerrno>

#include "base/inspect.h"
#include "replay/entries.h"

namespace ptsim::inspect {

void silence_library() {
  // Static, because the global pointers still refer to these streams after the function returns.
  static OutStream trace(OutStream::kDiscard);
  static OutStream diagnostics(OutStream::kDiscard);
  global_out = &trace;
  global_err = &diagnostics;
}

std::string stop_note(const Replay& rp) {
  if (rp.stop_line() == 0) return "";
  return "note: ptsim stops at line " + std::to_string(rp.stop_line()) + " (" +
         escaped(rp.stop_reason()) + "): later lines are not replayed\n";
}

Replay::Replay(int fd, bool keep_result)
    : in_(fd, kRequestLineHeld), result_(keep_result ? OutStream::kMemory : OutStream::kDiscard) {
  result_.set_show_base(true);  // as ptsim writes its result file
  for (PageTable& t : proc_vms) t.clear();
}

bool Replay::step(Step& s) {
  std::string_view line;
  if (!in_.next(line)) return false;
  ++line_no_;
  // Callers reuse one Step, so a reason left from an earlier line would otherwise survive and
  // defeat the empty check on why below.
  s = Step{};
  s.line_no = line_no_;
  s.text = line;
  s.cut = in_.partial();
  // Lines after the refusal still count in line_no_, so a LINE beyond it is not reported as past
  // the end.
  if (stop_line_ != 0) {
    s.kind = Kind::not_run;
    return true;
  }
  if (is_skipped_line(line)) {
    s.kind = Kind::skipped;
    return true;
  }
  const ParseResult parsed = parse_request_line(line, in_, s.req, s.why);
  if (parsed == ParseResult::unsupported_op) {
    s.why = "unsupported op_type: " + std::to_string(s.req.op_type);
  }
  // Refused lines go through the handler too, so that the library's trace
  // and diagnostic streams receive what ptsim writes for them.
  if (req_handler_parsed(line, parsed, s.req, s.why, result_, line_no_, s.cut) == 0) {
    s.kind = s.req.op_type == OP_MACC ? Kind::access : Kind::maintenance;
    return true;
  }
  if (s.why.empty()) s.why = "refused by the request handler";
  s.kind = Kind::refused;
  stop_line_ = line_no_;
  stop_reason_ = s.why;
  return true;
}

OperandReplay::~OperandReplay() {
  // Members are destroyed only after this body, so the replay reading from fd is dropped by hand
  // before fd is closed.
  replay.reset();
  if (fd >= 0) ::close(fd);
}

uint64_t OperandReplay::through() const {
  return replay->stop_line() != 0 ? replay->stop_line() - 1 : replay->lines_read();
}

std::string OperandReplay::title() const {
  const uint64_t n = through();
  std::string out = n == 0 ? "tables before line 1 of "
                           : "tables after line " + std::to_string(n) + " of ";
  return out + escaped(path);
}

int replay_operands(const std::vector<std::string_view>& operands, const char* sub,
                    const char* usage, const std::function<void(const Replay::Step&)>& each,
                    OperandReplay& r, bool keep_result) {
  if (const int bad = read_file_and_line(operands, sub, usage, r.last); bad >= 0) return bad;
  r.path = std::string(operands[0]);
  r.fd = open_request_file(r.path.c_str());
  if (r.fd < 0) {
    file_error("cannot open request file", r.path, errno);
    return kStatusTrouble;
  }
  Replay& rp = r.replay.emplace(r.fd, keep_result);
  Replay::Step step;
  // The count is tested before step(), so no line after LINE changes the tables.
  while ((r.last == 0 || rp.lines_read() < r.last) && rp.step(step)) {
    if (each) each(step);
  }
  // step() returns false for a read error too; checked first, or the failure would pass for a
  // short file.
  if (rp.error() != 0) {
    file_error("cannot read request file", r.path, rp.error());
    return kStatusTrouble;
  }
  if (r.last != 0 && rp.lines_read() < r.last) {
    past_end_error(sub, r.last, r.path, rp.lines_read());
    return kStatusTrouble;
  }
  return -1;
}

// The views point into text, which must outlive them. "a\n\nb" gives "a", "" and "b"; "a\n" gives
// only "a".
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    out.push_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return out;
}

LineReading read_step(const Replay::Step& s) {
  switch (s.kind) {
    case Replay::Kind::skipped:
    // step() never parsed these, so their req is blank and the text is read afresh below.
    case Replay::Kind::not_run: break;
    case Replay::Kind::maintenance:
    case Replay::Kind::access: {
      LineReading r;
      r.length = s.text.size();
      r.req = s.req;
      return r;
    }
    case Replay::Kind::refused: {
      LineReading r;
      r.length = s.text.size();
      r.req = s.req;
      r.why = s.why;
      // The parser reads the op_type before the pid and the arguments: a
      // refusal with an op_type outside 0-10 is that op_type's alone.
      r.parsed = s.req.op_type < 0 || s.req.op_type > OP_LAST ? ParseResult::unsupported_op
                                                              : ParseResult::refused;
      return r;
    }
  }
  return read_line(s.text);
}

}  // namespace ptsim::inspect
