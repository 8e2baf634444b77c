// Replaying a request file through the library, line by line, as ptsim does.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/undefined.h"
#include "driver/driver.h"
#include "request/request.h"

namespace ptsim::inspect {

// Points the library's trace and diagnostic streams at discarding streams:
// a replay shows neither.
void silence_library();

// The lines of a captured output, without their line feeds; a last line
// without one counts, an empty text has none.
std::vector<std::string_view> lines_of(std::string_view text);

// Collects the library's trace and diagnostics in memory for as long as it
// lives, then points the library back at the streams it had.  Every request
// of a replay writes through the same two streams, as in ptsim, so that the
// number base a request leaves behind carries over to the next.
class LibraryCapture {
 public:
  LibraryCapture() : saved_out_(global_out), saved_err_(global_err) {
    global_out = &trace_;
    global_err = &diag_;
  }
  ~LibraryCapture() {
    global_out = saved_out_;
    global_err = saved_err_;
  }
  LibraryCapture(const LibraryCapture&) = delete;
  LibraryCapture& operator=(const LibraryCapture&) = delete;
  // What was written since the last call.
  std::string take_trace() { return trace_.take(); }
  std::string take_diag() { return diag_.take(); }

 private:
  OutStream trace_{OutStream::kMemory};
  OutStream diag_{OutStream::kMemory};
  OutStream* saved_out_;
  OutStream* saved_err_;
};

class Replay;
// The note for standard error that the replay stopped at the line ptsim
// refuses, once it has met it ("" before): "note: ptsim stops at line N
// (reason): later lines are not replayed" and a line feed.
std::string stop_note(const Replay& rp);

// Carries out the lines of a request file one at a time on the process
// tables, which it clears first, holding no more of a line than ptsim does.  Comment and empty lines are skipped as
// ptsim skips them; at the first line ptsim refuses (malformed, bad pid,
// unsupported op_type) the replay stops, as ptsim does: that line and every
// later one are still read, but no longer carried out.
class Replay {
 public:
  enum class Kind {
    skipped,      // comment or empty line: nothing is written for it
    maintenance,  // op_type 0-9, carried out
    access,       // op_type 10, carried out
    refused,      // the line ptsim stops at
    not_run,      // a line after the one ptsim stopped at
  };
  struct Step {
    uint64_t line_no = 0;
    std::string_view text;  // valid until the next step()
    bool cut = false;       // text is only the line's first part: the line is
                            // too long to be held whole (see LineReader)
    Kind kind = Kind::skipped;
    Request req;      // maintenance and access lines
    std::string why;  // refused: ptsim's reason
  };

  // With keep_result, the result file's bytes are kept for take_result()
  // rather than thrown away.
  explicit Replay(int fd, bool keep_result = false);

  // Reads the next line into s and carries it out.  False at the end of
  // input or on a read error (then error() is non-zero).
  bool step(Step& s);
  int error() const { return in_.error(); }
  // The result file's bytes written since the last call (keep_result only).
  std::string take_result() { return result_.take(); }

  // The refused line, once it has been met: its number (0 before) and reason.
  uint64_t stop_line() const { return stop_line_; }
  const std::string& stop_reason() const { return stop_reason_; }

  // Number of lines read so far.
  uint64_t lines_read() const { return line_no_; }

 private:
  LineReader in_;
  OutStream result_;
  uint64_t line_no_ = 0;
  uint64_t stop_line_ = 0;
  std::string stop_reason_;
};

// The request file of state and svg, named by their operands
// REQUEST_FILE [LINE] and replayed up to and including line LINE (the whole
// file when LINE is omitted).
struct OperandReplay {
  std::string path;              // REQUEST_FILE
  uint64_t last = 0;             // LINE; 0 when omitted
  int fd = -1;                   // open until destruction, so that an output
                                 // file can be checked against it
  std::optional<Replay> replay;  // the replay, once the file is open

  OperandReplay() = default;
  OperandReplay(const OperandReplay&) = delete;
  OperandReplay& operator=(const OperandReplay&) = delete;
  ~OperandReplay();

  // The line the tables are shown after: the one before the line ptsim
  // stops at, otherwise the last line read (0: before line 1).
  uint64_t through() const;
  // "tables after line N of PATH", or "tables before line 1 of PATH".
  std::string title() const;
};

// Checks the operands, opens REQUEST_FILE and replays it into r, handing
// each step to each (if set).  Reports bad operands as sub's usage errors, a
// file it cannot open or read, and a LINE past the end.  Returns -1 when the
// subcommand goes on, otherwise the status it exits with.  With keep_result,
// each can take the step's result from r.replay.
int replay_operands(const std::vector<std::string_view>& operands, const char* sub,
                    const char* usage, const std::function<void(const Replay::Step&)>& each,
                    OperandReplay& r, bool keep_result = false);

// The reading of a replayed line (any length: the replay read it on as far
// as ptsim does).
LineReading read_step(const Replay::Step& s);

}  // namespace ptsim::inspect
