// ptsim-inspect diff: the first request whose result block differs between
// two result files.
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

#include "cli/commands.h"
#include "cli/inspect.h"
#include "cli/options.h"
#include "compare/judge.h"
#include "compare/runner.h"
#include "replay/entries.h"
#include "replay/replay.h"

namespace ptsim::inspect {

namespace {

// Compares two result files with each other by replaying the request file, because only the replay
// tells which request a result line belongs to. run_diff opens the files and hands them to a Walk,
// whose run() takes one request at a time from Replay and lets a block method consume that
// request's lines, each read by advance() and then judged by same(). The first mismatch ends the
// walk through report(), which must run before the next step, since it reads page tables that the
// replay keeps changing. locate_result_line uses the same walk on a single file to find the
// request that a given line belongs to.
constexpr UsageLine kDiffUsage("diff REQUEST_FILE EXPECTED_RESULT ACTUAL_RESULT");

// What --help prints after the usage.
constexpr const char* kDiffHelp =
    "\n"
    "Walks both result files block by block in step with REQUEST_FILE, replaying\n"
    "each request through ptsim's page tables, and reports the first request\n"
    "whose block differs: its line number and text, the line of the block that\n"
    "differs (process and level for a summary line), the two values, and for a\n"
    "summary line the leaves of that level after that request, in the columns of\n"
    "'ptsim-inspect state'.\n"
    "\n"
    "A maintenance request (op_type 0-9) has a block whose first line is the\n"
    "number of lines that follow: 9 summary lines, or 1 line -1 after a failure.\n"
    "An access (op_type 10) has one line per process walked, 3 for pid -1.\n"
    "Comments and empty lines have none.  The walk stops where ptsim stops: at\n"
    "a line ptsim refuses.  Lines after the last block are a difference too.\n"
    "\n"
    "Options:\n"
    "  --help    print this help\n"
    "\n"
    "Exit status: 0 the files agree, 1 they differ, 2 bad usage or unreadable\n"
    "input.\n";

std::string plural(uint64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// One result file, read a line at a time.
class ResultFile {
 public:
  // Keeps the pointer what and the descriptor as given: the text must outlive this object, and
  // closing fd stays with the caller.
  ResultFile(const char* what, std::string_view path, int fd)
      : what_(what), path_(path), in_(fd) {}

  // Reads the next line into line(); false at the end of the file (line()
  // is then empty) or on a read error (see read_error()).
  bool next() {
    std::string_view v;
    if (!in_.next(v)) {
      // An absent value marks the end of the file and so stays distinct from an empty line. same()
      // relies on this: a file that has ended differs from one that holds an empty line here,
      // while two ended files compare equal.
      line_.reset();
      return false;
    }
    line_ = std::string(v);
    // Counts successful reads only, so after the end it still holds the file's total, which
    // describe() prints as the file's length.
    ++line_no_;
    return true;
  }
  const std::optional<std::string>& line() const { return line_; }
  uint64_t line_no() const { return line_no_; }
  int read_error() const { return in_.error(); }
  const char* what() const { return what_; }
  const std::string& path() const { return path_; }

 private:
  const char* what_;
  std::string path_;
  LineReader in_;
  std::optional<std::string> line_;
  uint64_t line_no_ = 0;  // lines read
};

// The value of the current line of f, with where it is, for the report.
std::string describe(const char* label, const ResultFile& f) {
  std::string s = std::string("  ") + label;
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

// What a line of a request's block means.
struct BlockLine {
  std::string label;
  const char* kind = "count";  // see ResultLinePlace
  uint64_t line = 1, lines = 0;  // k of n; n 0 when not known (the count line)
  bool summary = false;  // a maintenance summary line: pid and level are set
  int pid = -1;          // summary and access lines
  int level = 0;
};

BlockLine maintenance_line(uint64_t k, uint64_t count) {
  BlockLine b;
  if (k == 1) {
    b.label = "block line 1: the number of lines that follow (9 after success, 1 after failure)";
    return b;
  }
  b.line = k;
  b.lines = count + 1;
  b.label = "block line " + std::to_string(k) + " of " + std::to_string(count + 1);
  if (count == 9) {
    b.kind = "summary";
    b.summary = true;
    b.pid = static_cast<int>((k - 2) / 3);
    b.level = static_cast<int>((k - 2) % 3);
    b.label += ": process " + std::to_string(b.pid) + " lv" + std::to_string(b.level) +
               " summary (leaf count, checksum)";
  } else if (count == 1) {
    b.kind = "failure";
    b.label += ": the status of a failed request";
  }
  return b;
}

// Walks two result files block by block in step with the request file and
// reports the first line where they differ.  In locating mode it reads one
// file only and stops at a given line instead, describing where it lies.
class Walk {
 public:
  // The replay and both files are held by reference and must outlive the walk; the request path is
  // copied.
  Walk(Replay& rp, std::string_view request_path, ResultFile& expected, ResultFile& actual)
      : rp_(rp), request_path_(request_path), expected_(expected), actual_(actual) {}
  // Locating mode: expected is the only file read; run() fills place with
  // where line target lies and returns kStatusDiffer (kStatusOk when the
  // walk ends before it).
  Walk(Replay& rp, std::string_view request_path, ResultFile& expected, uint64_t target,
       ResultLinePlace* place)
      : rp_(rp), request_path_(request_path), expected_(expected), actual_(expected),
        target_(target), place_(place) {}

  // Returns kStatusOk, kStatusDiffer or kStatusTrouble. A block method that returns anything but
  // kStatusOk has already reported or filled place_, so its status is passed on unchanged.
  int run() {
    Replay::Step step;
    uint64_t requests = 0;
    uint64_t last_request_line = 0;
    while (rp_.step(step)) {
      if (step.kind == Replay::Kind::skipped) continue;
      // Any other kind ends the walk without being an error in itself; the code below asks
      // stop_line() whether ptsim stopped at a line and why.
      if (step.kind != Replay::Kind::maintenance && step.kind != Replay::Kind::access) break;
      ++requests;
      last_request_line = step.line_no;
      const std::string text(step.text);
      const int status = step.kind == Replay::Kind::maintenance ? maintenance_block(step, text)
                                                                : access_block(step, text);
      if (status != kStatusOk) return status;
    }
    // step() also returns false on a read error. This has to be settled before the check for
    // surplus lines, or the results of requests that were never read would be taken for lines
    // after the last block.
    if (rp_.error() != 0) return read_failure("request file", request_path_, rp_.error());

    // Nothing may follow the last block.
    if (!advance()) return kStatusTrouble;
    // When both files ended with the last block, both lines are absent and count as the same. In
    // locating mode this is true when the target is the line directly after the last block.
    if (!same()) {
      std::string head = "first difference: a line after the last block (";
      if (rp_.stop_line() != 0) {
        head += "ptsim stops at line " + std::to_string(rp_.stop_line()) + ": " +
                escaped(rp_.stop_reason());
      } else if (requests == 0) {
        head += "the request file holds no requests";
      } else {
        head += "the last request is line " + std::to_string(last_request_line);
      }
      head += ")\n";
      if (place_ != nullptr) {
        // Keeps the text without its prefix and final newline, for example "a line after the last
        // block (the request file holds no requests)". No request owns this line, so the request
        // fields of place_ are left alone.
        place_->block = head.substr(std::string_view("first difference: ").size());
        place_->block.pop_back();
        return kStatusDiffer;
      }
      return emit(head + describe("expected: ", expected_) + describe("actual:   ", actual_))
                 ? kStatusDiffer
                 : kStatusTrouble;
    }
    if (place_ != nullptr) return kStatusOk;
    // Each step so far read one line from both files and found them equal, so the count of the
    // expected file holds for the actual one too.
    std::string agree = "no difference: " + plural(requests, "request", "requests") + ", " +
                        plural(expected_.line_no(), "result line", "result lines");
    if (rp_.stop_line() != 0) {
      agree += " (ptsim stops at line " + std::to_string(rp_.stop_line()) + ": " +
               escaped(rp_.stop_reason()) + ")";
    }
    return emit(agree + "\n") ? kStatusOk : kStatusTrouble;
  }

 private:
  // Reads the next line of both files; false after reporting a read error.
  bool advance() {
    // Counts calls, even once the file has ended. A target one past the last line of a file that
    // stops early can therefore still be placed in the block where that line would have been.
    ++position_;
    // next() returns false both at the end and on an error; only read_error() tells them apart,
    // and the end is no failure here.
    if (!expected_.next() && expected_.read_error() != 0) {
      read_failure(expected_.what(), expected_.path(), expected_.read_error());
      return false;
    }
    // In locating mode actual_ refers to the same object as expected_, so reading it as well would
    // swallow every second line.
    if (place_ != nullptr) return true;
    if (!actual_.next() && actual_.read_error() != 0) {
      read_failure(actual_.what(), actual_.path(), actual_.read_error());
      return false;
    }
    return true;
  }
  bool same() const {
    // In locating mode "not the same" means that the target line has been reached. This lets the
    // block methods serve both modes with the same sequence of advance(), same() and report().
    return place_ != nullptr ? position_ != target_ : expected_.line() == actual_.line();
  }
  bool both_ended() const {
    // Meant to be asked after same() has held: in comparing mode, one file at its end then implies
    // the other is too.
    return !expected_.line() && (place_ != nullptr || !actual_.line());
  }

  // Returns the status so that run() can report and return in one statement.
  static int read_failure(const char* what, const std::string& path, int err) {
    file_error((std::string("cannot read ") + what).c_str(), path, err);
    return kStatusTrouble;
  }

  int report(const Replay::Step& step, const std::string& text, const BlockLine& where) {
    // In locating mode nothing is printed: the findings go to place_, and kStatusDiffer only says
    // that the line was found.
    if (place_ != nullptr) {
      place_->request_line = step.line_no;
      place_->request_text = text;
      place_->block = where.label;
      place_->kind = where.kind;
      place_->block_line = where.line;
      place_->block_lines = where.lines;
      place_->summary = where.summary;
      place_->pid = where.pid;
      place_->level = where.level;
      if (where.summary) place_->leaves = leaf_entries(where.pid, where.level);
      return kStatusDiffer;
    }
    std::string out = "first difference: request line " + std::to_string(step.line_no) + ": " +
                      escaped(text) + "\n";
    out += "  " + where.label + "\n";
    out += describe("expected: ", expected_);
    out += describe("actual:   ", actual_);
    if (where.summary) {
      // The replay has applied this request and not yet the next one, so these are the leaves that
      // the summary line should be describing.
      const std::vector<EntryView> leaves = leaf_entries(where.pid, where.level);
      out += "  leaves of process " + std::to_string(where.pid) + " lv" +
             std::to_string(where.level) + " after request line " +
             std::to_string(step.line_no) + ":";
      if (leaves.empty()) {
        out += " none\n";
      } else {
        out += "\n";
        EntryTable table;
        for (const EntryView& e : leaves) table.add(e);
        out += table.render("    ");
      }
    }
    // The status for a difference is given only if the report could be written; otherwise the
    // result is trouble.
    return emit(out) ? kStatusDiffer : kStatusTrouble;
  }

  // A block's first line: the number of lines that follow.
  static bool line_count(const std::string& first, uint64_t& count) {
    // The whole line must be one unsigned decimal number: "9" gives 9, while an empty line, "-1",
    // "9x" or a value beyond 64 bits is refused. Use count only when this returns true, as "9x"
    // still stores 9.
    const auto [ptr, ec] = std::from_chars(first.data(), first.data() + first.size(), count);
    return !first.empty() && first[0] != '-' && first[0] != '+' && ec == std::errc() &&
           ptr == first.data() + first.size();
  }

  // The block's length is taken from its own first line, not from the request, so that line must
  // be compared and parsed before the others can be counted off.
  int maintenance_block(const Replay::Step& step, const std::string& text) {
    if (!advance()) return kStatusTrouble;
    uint64_t count = 0;
    if (!same()) {
      // The two counts disagree, so the length of the block is unknown and lines stays 0.
      BlockLine where = maintenance_line(1, 0);
      // In locating mode the line is ptsim's, which tells the block's length.
      if (place_ != nullptr && expected_.line() && line_count(*expected_.line(), count)) {
        where.lines = count + 1;
      }
      return report(step, text, where);
    }
    // Files that end at the same point agree as far as they go. This check also guards the next
    // line, which dereferences a value that is absent at the end of a file.
    if (both_ended()) return kStatusOk;
    const std::string& first = *expected_.line();
    // Both files hold the same text here, so it is no difference, but without a count the walk
    // cannot tell where the next request's block begins. It gives up with kStatusTrouble.
    if (!line_count(first, count)) {
      error("the block of request line " + std::to_string(step.line_no) +
            " must begin with a line count, not " + quoted(first) + " (" +
            escaped(expected_.path()) + " line " + std::to_string(expected_.line_no()) + ", " +
            escaped(actual_.path()) + " line " + std::to_string(actual_.line_no()) + ")");
      return kStatusTrouble;
    }
    for (uint64_t k = 2; k <= count + 1; ++k) {
      if (!advance()) return kStatusTrouble;
      if (!same()) return report(step, text, maintenance_line(k, count));
      if (both_ended()) break;
    }
    return kStatusOk;
  }

  int access_block(const Replay::Step& step, const std::string& text) {
    const int first = step.req.pid == -1 ? 0 : step.req.pid;
    const int last = step.req.pid == -1 ? NUM_PROCS - 1 : step.req.pid;
    const int n = last - first + 1;
    for (int p = first; p <= last; ++p) {
      if (!advance()) return kStatusTrouble;
      if (!same()) {
        BlockLine where;
        where.kind = "access";
        where.line = static_cast<uint64_t>(p - first + 1);
        where.lines = static_cast<uint64_t>(n);
        where.pid = p;
        where.label = "block line " + std::to_string(p - first + 1) + " of " +
                      std::to_string(n) + ": access by process " + std::to_string(p);
        return report(step, text, where);
      }
      if (both_ended()) break;
    }
    return kStatusOk;
  }

  Replay& rp_;
  std::string request_path_;
  ResultFile& expected_;
  ResultFile& actual_;
  uint64_t position_ = 0;  // result lines advanced over
  // Counted from 1; 0 matches no line, because advance() raises position_ before same() looks at
  // it.
  uint64_t target_ = 0;
  ResultLinePlace* place_ = nullptr;  // set in locating mode
};

}  // namespace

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
    // The inner scope ends the reader objects before their descriptors are closed below.
    Replay rp(req_fd);
    ResultFile result("result file", result_path, res_fd);
    status = Walk(rp, request_path, result, line, &place).run();
  }
  ::close(req_fd);
  ::close(res_fd);
  // Gives 1 when place was filled, 0 when the walk ended before the line, and -1 on trouble.
  return status == kStatusDiffer ? 1 : status == kStatusOk ? 0 : -1;
}

int run_diff(const std::vector<std::string_view>& args) {
  std::vector<std::string_view> operands;
  static const std::string help = std::string(kDiffUsage) + kDiffHelp;
  // A negative result means that the command goes on; anything else is already the exit status, as
  // after --help.
  const int early = scan_command_line(args, {"diff", help.c_str(), kDiffUsage, {}}, operands);
  if (early >= 0) return early;
  if (operands.size() != 3) {
    return usage_error(operands.size() < 3
                           ? "diff: needs REQUEST_FILE, EXPECTED_RESULT and ACTUAL_RESULT"
                           : "diff: unexpected argument: " + quoted(operands[3]),
                       kDiffUsage);
  }

  const std::string paths[3] = {std::string(operands[0]), std::string(operands[1]),
                                std::string(operands[2])};
  const char* what[3] = {"request file", "expected result file", "actual result file"};
  int fds[3] = {-1, -1, -1};
  for (int i = 0; i < 3; ++i) {
    fds[i] = open_request_file(paths[i].c_str());
    if (fds[i] < 0) {
      // errno is handed over before the close() calls below, which could overwrite it. Only the
      // descriptors before i are open at this point.
      file_error((std::string("cannot open ") + what[i]).c_str(), paths[i], errno);
      for (int j = 0; j < i; ++j) ::close(fds[j]);
      return kStatusTrouble;
    }
  }
  int status;
  {
    Replay rp(fds[0]);
    ResultFile expected(what[1], paths[1], fds[1]);
    ResultFile actual(what[2], paths[2], fds[2]);
    status = Walk(rp, paths[0], expected, actual).run();
  }
  for (const int fd : fds) ::close(fd);
  return status;
}

const Subcommand kDiffCommand{
    "diff", kDiffUsage.synopsis(), kDiffUsage,
    "find the first request whose block differs between two result files", 1, run_diff};

}  // namespace ptsim::inspect
