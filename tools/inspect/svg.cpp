// ptsim-inspect svg: the table picture of one step as a standalone SVG.
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "entries.h"
#include "inspect.h"
#include "options.h"
#include "picture.h"
#include "replay.h"

namespace ptsim::inspect {

namespace {

constexpr const char* kSvgHelp =
    "Usage: ptsim-inspect svg [--output FILE] REQUEST_FILE [LINE]\n"
    "\n"
    "Replays REQUEST_FILE through ptsim's page tables up to and including line\n"
    "LINE (the whole file when LINE is omitted), as 'ptsim-inspect state' does,\n"
    "and draws the tables of processes 0, 1 and 2 as one SVG picture: lv0, the\n"
    "four lv1 entries, and the 512 lv2 entries under each, every entry coloured\n"
    "by its kind (empty, table, leaf-4k, leaf-2m, swapped, other).  The entries\n"
    "line LINE changed are outlined.  Each cell carries data-pid, data-level,\n"
    "data-index and data-kind, and a non-empty one a <title> with its columns.\n"
    "\n"
    "Options:\n"
    "  --output FILE  write the picture to FILE (default: standard output)\n"
    "  --help         print this help\n"
    "\n"
    "Exit status: 0 picture written, 2 bad usage or unreadable input.\n";

}  // namespace

// Replays the file while remembering only the changes of the latest request carried out, then
// draws the tables as they stand and outlines those changes if they belong to the line shown. The
// picture is built as one string before anything is written, so bad operands, a read error or a
// LINE past the end produce no output.
int run_svg(const std::vector<std::string_view>& args) {
  std::optional<std::string_view> output;
  std::vector<std::string_view> operands;
  const CommandLine cl{"svg", kSvgHelp, kSvgUsage, {value_option("--output", output)}};
  const int early = scan_command_line(args, cl, operands);
  if (early >= 0) return early;
  uint64_t last = 0;  // 0: the whole file
  const int bad = read_file_and_line(operands, "svg", kSvgUsage, last);
  if (bad >= 0) return bad;

  const std::string path(operands[0]);
  const int fd = open_request_file(path.c_str());
  if (fd < 0) {
    file_error("cannot open request file", path, errno);
    return kStatusTrouble;
  }
  // The values before the last line replayed, so that its changes can be
  // outlined.
  Replay rp(fd);
  Replay::Step step;
  // Taken after rp is constructed, because its constructor clears the tables; these values are the
  // baseline for the first request's changes.
  TableValues seen = current_values();
  std::vector<SlotChange> changes;  // of the last request carried out
  uint64_t changes_line = 0;        // its line
  std::string changes_text;
  while ((last == 0 || rp.lines_read() < last) && rp.step(step)) {
    // Skipped, refused and not_run lines leave the remembered changes alone, so changes_line can
    // lag behind the last line read.
    if (step.kind != Replay::Kind::maintenance && step.kind != Replay::Kind::access) continue;
    changes = take_changes(seen);
    changes_line = step.line_no;
    // A copy, since step.text is only valid until the next step().
    changes_text = step.text;
  }
  const int read_error = rp.error();
  // Checked before the line count: a read error also ends the loop early and would otherwise be
  // reported as a LINE past the end.
  if (read_error != 0) {
    ::close(fd);
    file_error("cannot read request file", path, read_error);
    return kStatusTrouble;
  }
  if (last != 0 && rp.lines_read() < last) {
    ::close(fd);
    past_end_error("svg", last, path, rp.lines_read());
    return kStatusTrouble;
  }
  const uint64_t through = rp.stop_line() != 0 ? rp.stop_line() - 1 : rp.lines_read();
  std::string caption = through == 0 ? "tables before line 1 of "
                                      : "tables after line " + std::to_string(through) + " of ";
  caption += escaped(path);
  // Outlined: what line LINE changed, or without LINE the last line carried
  // out; a comment line or a line ptsim refuses changes nothing.
  PictureMarks marks;
  if (changes_line != 0 && changes_line == through && (last == 0 || last == through)) {
    for (const SlotChange& c : changes) marks.changed.push_back(c.slot);
    caption += ": " + escaped(changes_text);
  }
  if (rp.stop_line() != 0) {
    caption += " (ptsim stops at line " + std::to_string(rp.stop_line()) + ": " +
               escaped(rp.stop_reason()) + ")";
  }
  const std::string svg = table_picture(seen, marks, true, caption);
  // The request file stays open until here because write_output takes its descriptor too.
  const int status = write_output(output, fd, svg);
  ::close(fd);
  // The note is empty when no line was refused, and it is left out when writing failed.
  if (status == kStatusOk) std::fputs(stop_note(rp).c_str(), stderr);
  return status;
}

}  // namespace ptsim::inspect
