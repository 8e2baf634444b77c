/*
 * Replays a request file one line at a time against the global page tables proc_vms, with the
 * library's output discarded. Constructing a Replay clears those tables, so two replays cannot be
 * interleaved. Each step reads a line, classifies it and, if it parses, runs it; the first refusal
 * stops execution for good.
 */
#include "replay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ptsim::inspect {

void silence_library() {
  static OutStream trace(OutStream::kDiscard);
  static OutStream diagnostics(OutStream::kDiscard);
  global_out = &trace;
  global_err = &diagnostics;
}

int open_input(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
    const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
    ::close(fd);
    // close may change errno, so the reason is put back for the caller.
    errno = err;
    return -1;
  }
  return fd;
}

Replay::Replay(int fd) : in_(fd), result_(OutStream::kDiscard) {
  for (PageTable& t : proc_vms) t.clear();
}

bool Replay::step(Step& s) {
  std::string_view line;
  if (!in_.next(line)) return false;
  ++line_no_;
  s = Step{};
  s.line_no = line_no_;
  s.text = line;
  if (stop_line_ != 0) {
    s.kind = Kind::not_run;
    return true;
  }
  // The same test as ptsim's request loop.
  if (line.empty() || line[0] == '#' || line == "\r") {
    s.kind = Kind::skipped;
    return true;
  }
  const ParseResult parsed = parse_request(line, s.req, s.why);
  if (parsed == ParseResult::unsupported_op) {
    s.why = "unsupported op_type: " + std::to_string(s.req.op_type);
  }
  // The handler changes the tables, so it runs only after a successful parse.
  if (parsed == ParseResult::ok && req_handler(line, result_, line_no_) == 0) {
    s.kind = s.req.op_type == OP_MACC ? Kind::access : Kind::maintenance;
    return true;
  }
  if (s.why.empty()) s.why = "refused by the request handler";
  s.kind = Kind::refused;
  // From here on lines are still read and numbered, but come back as not_run.
  stop_line_ = line_no_;
  stop_reason_ = s.why;
  return true;
}

}  // namespace ptsim::inspect
