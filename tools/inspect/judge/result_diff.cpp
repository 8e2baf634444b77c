// The walk of result files block by block in step with the request file:
// the first line where two result files differ (diff), and where a line of
// ptsim's result file lies (compare's reports).
#include <unistd.h>

#include <cerrno>

#include "base/inspect.h"
#include "judge/block_cursor.h"
#include "judge/judge.h"
#include "judge/result_diff.h"
#include "replay/entries.h"
#include "replay/replay.h"
#include "run/runner.h"

namespace ptsim::inspect {

namespace {

// Only a count of exactly 1 takes the singular word: 0 gives "0 lines", 1 gives "1 line".
std::string plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// The value of the current line of f, with where it is, for the report.
std::string describe(const char* label, const ResultFile& f) {
  std::string s = std::string("  ") + label;
  // A file with no current line has been read to its end, so line_no() then serves as the number
  // of lines it has.
  if (f.line()) {
    s += quoted(*f.line());
    s += "  (" + escaped(f.path()) + " line " +
         std::to_string(f.line_no()) + ")\n";
  } else {
    s += "end of file  (" + escaped(f.path()) + " has " +
         plural(f.line_no(), "line", "lines") + ")\n";
  }
  return s;
}

// Where a line after the last block comes, for the report.
std::string after_last_block(const ResultBlockCursor& c) {
  const Replay& rp = c.replay();
  std::string s = "a line after the last block (";
  // The order of the tests matters: a stop of ptsim is named even when requests() is 0, and the
  // last request line is given only when a request was read.
  if (rp.stop_line() != 0) {
    s += "ptsim stops at line " + std::to_string(rp.stop_line()) + ": " +
         escaped(rp.stop_reason());
  } else if (c.requests() == 0) {
    s += "the request file holds no requests";
  } else {
    s += "the last request is line " + std::to_string(c.last_request_line());
  }
  return s + ")";
}

// Prints the error and hands back the trouble status, so that a walk can leave with a single
// return.
int read_failure(const char* what, const std::string& path, int err) {
  file_error((std::string("cannot read ") + what).c_str(), path, err);
  return kStatusTrouble;
}

// The error for a maintenance block whose first line is no block header.
int bad_header(const ResultBlockCursor& c, const ResultFile& expected, const ResultFile& actual) {
  // Dereferences the current line of expected, so it may be called only while that file has one.
  // locate_walk has a single file and passes it on both sides.
  error("the block of request line " + std::to_string(c.request_line()) +
        " must begin with a line count, not " + quoted(*expected.line()) + " (" +
        escaped(expected.path()) + " line " + std::to_string(expected.line_no()) + ", " +
        escaped(actual.path()) + " line " + std::to_string(actual.line_no()) + ")");
  return kStatusTrouble;
}

// Walks ptsim's result file to line target and fills place with where it
// lies: kStatusDiffer, or kStatusOk when the walk ends before it.
int locate_walk(Replay& rp, const std::string& request_path, ResultFile& result,
                uint64_t target, ResultLinePlace& place) {
  ResultBlockCursor c(rp, result);
  for (;;) {
    switch (c.next()) {
      case ResultBlockCursor::Next::line:
        break;
      case ResultBlockCursor::Next::end:
        return kStatusOk;
      case ResultBlockCursor::Next::bad_header:
        return bad_header(c, result, result);
      case ResultBlockCursor::Next::request_error:
        return read_failure("request file", request_path, rp.error());
      case ResultBlockCursor::Next::result_error:
        return read_failure(result.what(), result.path(), result.read_error());
    }
    // Earlier lines are still walked one by one, since only the walk in step with the request file
    // tells which block a line belongs to. A target past the end is never met, and the walk leaves
    // by Next::end with place untouched.
    if (c.position() != target) continue;
    // No request owns a line out here, so only the words in place.block are set and the other
    // fields stay as the caller passed them.
    if (c.after_last_block()) {
      place.block = after_last_block(c);
      return kStatusDiffer;
    }
    const BlockLine& where = c.where();
    place.request_line = c.request_line();
    place.request_text = c.request_text();
    place.block = where.label;
    place.kind = where.kind;
    place.block_line = where.line;
    place.block_lines = where.lines;
    place.summary = where.summary;
    place.pid = where.pid;
    place.level = where.level;
    // leaf_entries is given no Replay and reads the simulator as it stands now, so it has to run
    // before the cursor moves on to a later request.
    if (where.summary) place.leaves = leaf_entries(where.pid, where.level);
    return kStatusDiffer;
  }
}

}  // namespace

// Walks two result files block by block in step with the request file and
// reports the first line where they differ.
int diff_walk(Replay& rp, const std::string& request_path, ResultFile& expected,
              ResultFile& actual) {
  // The cursor reads expected and decides where blocks begin and end; actual is moved by hand, one
  // line for each line the cursor yields, which keeps the two on the same line number.
  ResultBlockCursor c(rp, expected);
  for (;;) {
    switch (c.next()) {
      case ResultBlockCursor::Next::line:
        break;
      case ResultBlockCursor::Next::end: {
        std::string agree = "no difference: " + plural(c.requests(), "request", "requests") +
                            ", " + plural(expected.line_no(), "result line", "result lines");
        // A stop of ptsim does not spoil the agreement: the status is still kStatusOk, and the
        // stop is only added to the message.
        if (rp.stop_line() != 0) {
          agree += " (ptsim stops at line " + std::to_string(rp.stop_line()) + ": " +
                   escaped(rp.stop_reason()) + ")";
        }
        // A report that could not be written turns the status into kStatusTrouble, here and at the
        // differences below, so a caller never gets "same" or "differ" without its text.
        return emit(agree + "\n") ? kStatusOk : kStatusTrouble;
      }
      case ResultBlockCursor::Next::bad_header:
        return bad_header(c, expected, actual);
      case ResultBlockCursor::Next::request_error:
        return read_failure("request file", request_path, rp.error());
      case ResultBlockCursor::Next::result_error:
        return read_failure(expected.what(), expected.path(), expected.read_error());
    }
    // next() is false both at the end of the file and on a failed read, and read_error() tells
    // them apart. A plain end goes on to the comparison.
    if (!actual.next() && actual.read_error() != 0) {
      return read_failure(actual.what(), actual.path(), actual.read_error());
    }
    // A file at its end has no line, which is unequal even to an empty line, so a file that is
    // merely shorter is reported as differing too.
    if (expected.line() == actual.line()) continue;

    if (c.after_last_block()) {
      return emit("first difference: " + after_last_block(c) + "\n" +
                  describe("expected: ", expected) + describe("actual:   ", actual))
                 ? kStatusDiffer
                 : kStatusTrouble;
    }
    const BlockLine& where = c.where();
    std::string out = "first difference: request line " + std::to_string(c.request_line()) +
                      ": " + escaped(c.request_text()) + "\n";
    out += "  " + where.label + "\n";
    out += describe("expected: ", expected);
    out += describe("actual:   ", actual);
    // A summary line covers many entries in one value, so the leaves under it are listed to help
    // find the entry behind the difference. They come from the simulator's state after this
    // request, not from either result file.
    if (where.summary) {
      const std::vector<EntryView> leaves = leaf_entries(where.pid, where.level);
      out += "  leaves of process " + std::to_string(where.pid) + " lv" +
             std::to_string(where.level) + " after request line " +
             std::to_string(c.request_line()) + ":";
      if (leaves.empty()) {
        out += " none\n";
      } else {
        out += "\n";
        EntryTable table;
        for (const EntryView& e : leaves) table.add(e);
        out += table.render("    ");
      }
    }
    return emit(out) ? kStatusDiffer : kStatusTrouble;
  }
}

int locate_result_line(const std::string& request_path, const std::string& result_path,
                       uint64_t line, ResultLinePlace& place) {
  const int req_fd = open_request_file(request_path.c_str());
  if (req_fd < 0) return -1;
  const int res_fd = open_request_file(result_path.c_str());
  if (res_fd < 0) {
    ::close(req_fd);
    return -1;
  }
  int status;
  {
    // The inner scope destroys the replay and the result file before the descriptors they were
    // given are closed.
    Replay rp(req_fd);
    ResultFile result("result file", result_path, res_fd);
    status = locate_walk(rp, request_path, result, line, place);
  }
  ::close(req_fd);
  ::close(res_fd);
  // Turns the walk's status into 1 for a line found, 0 for a file that ends before it, and -1 for
  // trouble, the value also returned when a file cannot be opened.
  return status == kStatusDiffer ? 1 : status == kStatusOk ? 0 : -1;
}

}  // namespace ptsim::inspect
