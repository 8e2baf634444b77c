/*
 * Walks a request file's replay and its result file together, tying each result line to the
 * request whose block it falls in. A call to next() reads one line at most: it stays in the
 * current block while lines are due there, and otherwise steps the replay to the next request that
 * has a block. The two enter functions then describe the position in where_. Reaching the end of
 * the result file is no error, so positions keep advancing when it is short.
 */
#include "judge/block_cursor.h"

#include "format/result_block.h"

namespace ptsim::inspect {

bool ResultFile::next() {
  std::string_view v;
  if (!in_.next(v)) {
    line_.reset();
    return false;
  }
  line_ = std::string(v);
  ++line_no_;
  return true;
}

// Reads the line at the next position; false on a read error.
bool ResultBlockCursor::read() {
  ++position_;
  return result_.next() || result_.read_error() == 0;
}

void ResultBlockCursor::enter_maintenance_line(uint64_t k) {
  BlockLine b;
  if (k == 1) {
    b.label = "block line 1: the number of lines that follow (" + std::to_string(kSuccessLines) +
              " after success, " + std::to_string(kFailureLines) + " after failure)";
    // A header that did not parse leaves b.lines at 0, the mark for an unknown length.
    if (header_ok_) b.lines = static_cast<uint64_t>(lines_after_) + 1;
    where_ = std::move(b);
    return;
  }
  b.line = k;
  b.lines = static_cast<uint64_t>(lines_after_) + 1;
  b.label = "block line " + std::to_string(k) + " of " + std::to_string(b.lines);
  if (lines_after_ == kSuccessLines) {
    b.kind = "summary";
    b.summary = true;
    b.pid = static_cast<int>((k - 2) / NUM_LEVELS);
    b.level = static_cast<int>((k - 2) % NUM_LEVELS);
    b.label += ": process " + std::to_string(b.pid) + " lv" + std::to_string(b.level) +
               " summary (leaf count, checksum)";
  } else {
    b.kind = "failure";
    b.label += ": the status of a failed request";
  }
  where_ = std::move(b);
}

void ResultBlockCursor::enter_access_line(int p) {
  BlockLine b;
  const int n = last_pid_ - first_pid_ + 1;
  b.kind = "access";
  b.line = static_cast<uint64_t>(p - first_pid_ + 1);
  b.lines = static_cast<uint64_t>(n);
  b.pid = p;
  b.label = "block line " + std::to_string(b.line) + " of " + std::to_string(n) +
            ": access by process " + std::to_string(p);
  where_ = std::move(b);
}

ResultBlockCursor::Next ResultBlockCursor::next() {
  if (ended_) return Next::end;
  // The current block goes on unless the result file has ended.
  if (in_block_ && result_.line()) {
    if (maintenance_) {
      // The header line itself was returned by the call before, so the caller has already seen it.
      if (where_.line == 1 && !header_ok_) return Next::bad_header;
      if (where_.line <= static_cast<uint64_t>(lines_after_)) {
        if (!read()) return Next::result_error;
        enter_maintenance_line(where_.line + 1);
        return Next::line;
      }
    } else if (where_.pid < last_pid_) {
      if (!read()) return Next::result_error;
      enter_access_line(where_.pid + 1);
      return Next::line;
    }
  }
  in_block_ = false;

  Replay::Step step;
  while (rp_.step(step)) {
    if (step.kind == Replay::Kind::skipped) continue;
    if (step.kind != Replay::Kind::maintenance && step.kind != Replay::Kind::access) break;
    ++requests_;
    request_line_ = step.line_no;
    request_text_ = std::string(step.text);
    in_block_ = true;
    maintenance_ = step.kind == Replay::Kind::maintenance;
    if (!read()) return Next::result_error;
    if (maintenance_) {
      header_ok_ = result_.line() && read_block_header(*result_.line(), lines_after_);
      enter_maintenance_line(1);
    } else {
      first_pid_ = step.req.pid == -1 ? 0 : step.req.pid;
      last_pid_ = step.req.pid == -1 ? NUM_PROCS - 1 : step.req.pid;
      enter_access_line(first_pid_);
    }
    return Next::line;
  }
  if (rp_.error() != 0) return Next::request_error;
  // ended_ is set before the read, so the following call returns end whatever this read gives.
  ended_ = after_last_ = true;
  if (!read()) return Next::result_error;
  return Next::line;
}

}  // namespace ptsim::inspect
