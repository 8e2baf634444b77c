// ptsim-inspect svg: the table picture of one step as a standalone SVG.
#include <cstdio>

#include "base/inspect.h"
#include "base/options.h"
#include "base/subcommand.h"
#include "replay/entries.h"
#include "replay/replay.h"
#include "view/picture.h"

namespace ptsim::inspect {

namespace {

// What --help says before the options.
constexpr const char* kSvgAbout =
    "Replays REQUEST_FILE through ptsim's page tables up to and including line\n"
    "LINE (the whole file when LINE is omitted), as 'ptsim-inspect state' does,\n"
    "and draws the tables of processes 0, 1 and 2 as one SVG picture: lv0, the\n"
    "four lv1 entries, and the 512 lv2 entries under each, every entry coloured\n"
    "by its kind (empty, table, leaf-4k, leaf-2m, swapped, other).  The entries\n"
    "line LINE changed are outlined.  Each cell carries data-pid, data-level,\n"
    "data-index and data-kind, and a non-empty one a <title> with its columns.\n";

CommandLine svg_command_line(std::optional<std::string_view>& output) {
  return {"svg",
          "REQUEST_FILE [LINE]",
          kSvgAbout,
          {value_option("--output", "FILE",
                        "write the picture to FILE (default: standard output)", output)},
          "Exit status: 0 picture written, 2 bad usage or unreadable input.\n"};
}

}  // namespace

int run_svg(const std::vector<std::string_view>& args) {
  std::optional<std::string_view> output;
  std::vector<std::string_view> operands;
  const CommandLine cl = svg_command_line(output);
  const int early = scan_command_line(args, cl, operands);
  if (early >= 0) return early;
  // The values before the last line replayed, so that its changes can be
  // outlined; a replay starts from cleared tables, every value zero.
  TableValues seen{};
  std::vector<SlotChange> changes;  // of the last request carried out
  uint64_t changes_line = 0;        // its line
  std::string changes_text;
  const auto each = [&](const Replay::Step& step) {
    if (step.kind != Replay::Kind::maintenance && step.kind != Replay::Kind::access) return;
    changes = take_changes(seen);
    changes_line = step.line_no;
    changes_text = step.text;
  };
  OperandReplay r;
  if (const int bad = replay_operands(operands, "svg", usage_text(cl).c_str(), each, r); bad >= 0) {
    return bad;
  }
  const Replay& rp = *r.replay;
  const uint64_t through = r.through();
  std::string caption = r.title();
  // Outlined: what line LINE changed, or without LINE the last line carried
  // out; a comment line or a line ptsim refuses changes nothing.
  PictureMarks marks;
  if (changes_line != 0 && changes_line == through && (r.last == 0 || r.last == through)) {
    for (const SlotChange& c : changes) marks.changed.push_back(c.slot);
    caption += ": " + escaped(changes_text);
  }
  if (rp.stop_line() != 0) {
    caption += " (ptsim stops at line " + std::to_string(rp.stop_line()) + ": " +
               escaped(rp.stop_reason()) + ")";
  }
  const std::string svg = table_picture(seen, marks, true, caption);
  const int status = write_output(output, r.fd, svg);
  if (status == kStatusOk) std::fputs(stop_note(rp).c_str(), stderr);
  return status;
}

extern const Subcommand kSvgCommand{
    "svg",
    [] {
      static std::optional<std::string_view> unread;
      return svg_command_line(unread);
    },
    "draw the tables after one line as an SVG picture", 7, run_svg};

}  // namespace ptsim::inspect
