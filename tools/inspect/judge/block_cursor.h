// Walking a result file block by block in step with its request file: where
// each result line lies (which request's block, which line of it), as diff
// and compare's locator tell it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "driver/line_reader.h"
#include "replay/replay.h"

namespace ptsim::inspect {

// One result file, read a line at a time.
class ResultFile {
 public:
  ResultFile(const char* what, std::string_view path, int fd)
      : what_(what), path_(path), in_(fd) {}

  // Reads the next line into line(); false at the end of the file (line()
  // is then empty) or on a read error (see read_error()).
  bool next();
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

// What a line of a request's block is.
struct BlockLine {
  std::string label;
  const char* kind = "count";  // "count", "summary", "failure" or "access"
  uint64_t line = 1, lines = 0;  // k of n; n 0 when not known (a header that is not one)
  bool summary = false;  // a maintenance summary line: pid and level are set
  int pid = -1;          // summary and access lines
  int level = 0;
};

// Walks the replay of a request file and the result file written for it,
// one result line at a time.  A maintenance block is as long as its header
// says (read with the result block's reader), an access block has a line per
// process walked; a block ends early where the result file ends.  After the
// last request comes one more position: the line after the last block.
// Positions go on being counted past the end of the result file, each
// request's block then ending at its first line.
class ResultBlockCursor {
 public:
  enum class Next {
    line,           // at the next position: see where() or after_last_block()
    end,            // the position after the last block was the last
    bad_header,     // the block's first line (the result file's line()) is no block header
    request_error,  // the request file cannot be read (Replay::error())
    result_error,   // the result file cannot be read (ResultFile::read_error())
  };

  ResultBlockCursor(Replay& rp, ResultFile& result) : rp_(rp), result_(result) {}

  // Moves to the next position and reads the result file's line there.
  Next next();

  uint64_t position() const { return position_; }  // 1 for the file's first line
  bool after_last_block() const { return after_last_; }
  // The request whose block holds the line (not after the last block).
  uint64_t request_line() const { return request_line_; }
  const std::string& request_text() const { return request_text_; }
  const BlockLine& where() const { return where_; }
  // The requests walked, and the line of the last.
  uint64_t requests() const { return requests_; }
  uint64_t last_request_line() const { return request_line_; }
  const Replay& replay() const { return rp_; }

 private:
  bool read();
  void enter_maintenance_line(uint64_t k);
  void enter_access_line(int p);

  Replay& rp_;
  ResultFile& result_;
  uint64_t position_ = 0;
  bool after_last_ = false, ended_ = false;
  // The current block: its request, kind and lines.
  bool in_block_ = false, maintenance_ = false, header_ok_ = false;
  int32_t lines_after_ = 0;  // a maintenance block's header, once read
  int first_pid_ = 0, last_pid_ = 0;
  uint64_t request_line_ = 0, requests_ = 0;
  std::string request_text_;
  BlockLine where_;
};

}  // namespace ptsim::inspect
