// ptsim-inspect state: the tables after a given line of a request file.
#include <cstdio>

#include "base/inspect.h"
#include "base/json.h"
#include "base/options.h"
#include "base/subcommand.h"
#include "replay/entries.h"
#include "replay/replay.h"

namespace ptsim::inspect {

namespace {

// What --help says before the options.
constexpr const char* kStateAbout =
    "Replays REQUEST_FILE through ptsim's page tables up to and including line\n"
    "LINE (the whole file when LINE is omitted) and prints, for processes 0, 1\n"
    "and 2, every non-zero entry of lv0, lv1 and lv2.  Lines are numbered from 1,\n"
    "comments and empty lines included.  The replay's trace and diagnostics are\n"
    "not shown; it stops at a line ptsim refuses, as ptsim does, and says so on\n"
    "standard error.\n"
    "\n"
    "Columns:\n"
    "  entry     level and index within the level's array, e.g. lv2[1]\n"
    "  va range  first and last virtual address the entry covers\n"
    "  kind      table     table pointer (lv0, lv1)\n"
    "            leaf-4k   4 KiB page (lv2)\n"
    "            leaf-2m   2 MiB huge page (lv1)\n"
    "            swapped   v clear, r, w or x set: a page swapped out\n"
    "            other     any other non-zero value\n"
    "  frame     the frame number; a table pointer's names its child block\n"
    "  pa        the frame's physical address (- for a table pointer)\n"
    "  flags     v r w x u g a d, - for a clear bit\n"
    "  raw       the 64-bit entry\n";

// The returned table keeps a reference to json, which scan_command_line sets when it meets --json,
// so json must outlive the CommandLine.
CommandLine state_command_line(bool& json) {
  return {"state",
          "REQUEST_FILE [LINE]",
          kStateAbout,
          {flag_option("--json", "print one JSON document instead of columns", json)},
          "Exit status: 0 tables printed, 2 bad usage or unreadable input.\n"};
}

// The tables after r's replay, in columns, process by process.
std::string text_report(const OperandReplay& r) {
  std::string out = r.title() + '\n';
  // Each process gets its own table, and all are filled before align sees them; rendering waits
  // until after that, so the column widths can agree across processes.
  EntryTable tables[NUM_PROCS];
  for (int p = 0; p < NUM_PROCS; ++p) {
    // nonzero_entries takes only a pid: it reads the page tables as the replay left them, so a
    // report must be built before anything else changes them.
    for (const EntryView& e : nonzero_entries(p)) tables[p].add(e);
  }
  EntryTable::align(tables, NUM_PROCS);
  for (int p = 0; p < NUM_PROCS; ++p) {
    out += "process " + std::to_string(p) + "\n";
    out += tables[p].rows() == 0 ? std::string("  no non-zero entries\n") : tables[p].render("  ");
  }
  return out;
}

// The tables after r's replay as one JSON document.
std::string json_report(const OperandReplay& r) {
  const Replay& rp = *r.replay;
  std::string out = "{\n  \"request_file\": " + json_string(r.path) + ",\n";
  out += "  \"through_line\": " + std::to_string(r.through()) + ",\n";
  out += "  \"stopped_at\": ";
  // Lines are numbered from 1, which leaves 0 free to mean that the replay was not stopped; the
  // JSON then holds null instead of an object.
  if (rp.stop_line() != 0) {
    out += JsonObject().number("line", rp.stop_line()).text("reason", rp.stop_reason()).str();
  } else {
    out += "null";
  }
  out += ",\n  \"processes\": [\n";
  for (int p = 0; p < NUM_PROCS; ++p) {
    out += "    {\"pid\": " + std::to_string(p) + ", \"entries\": [";
    const std::vector<EntryView> entries = nonzero_entries(p);
    for (size_t i = 0; i < entries.size(); ++i) {
      // The separator goes before each entry, so none trails the last: two entries give "[",
      // entry, ",", entry, "]", and an empty list closes on the same line as "[]}".
      out += i == 0 ? "\n" : ",\n";
      out += "      " + entry_json(entries[i]);
    }
    out += entries.empty() ? "]}" : "\n    ]}";
    out += p + 1 < NUM_PROCS ? ",\n" : "\n";
  }
  out += "  ]\n}\n";
  return out;
}

}  // namespace

int run_state(const std::vector<std::string_view>& args) {
  bool json = false;
  std::vector<std::string_view> operands;
  const CommandLine cl = state_command_line(json);
  const int early = scan_command_line(args, cl, operands);
  // A negative value means carry on; zero or more is already the exit status, as after --help.
  if (early >= 0) return early;
  OperandReplay r;
  // The empty braces stand where svg passes its per-step callback: only the final tables matter
  // here.
  if (const int bad = replay_operands(operands, "state", usage_text(cl).c_str(), {}, r);
      bad >= 0) {
    return bad;
  }
  // The note goes to standard error so that --json output stays one parseable document. A refused
  // line does not change the exit status.
  std::fputs(stop_note(*r.replay).c_str(), stderr);
  const std::string report = json ? json_report(r) : text_report(r);
  return emit(report) ? kStatusOk : kStatusTrouble;
}

// Without extern a const object at namespace scope would have internal linkage, and other source
// files could not refer to it.
extern const Subcommand kStateCommand{
    "state",
    [] {
      // Static because the returned table still refers to the flag after the lambda ends; a local
      // would leave that reference dangling.
      static bool unread;
      return state_command_line(unread);
    },
    "print every non-zero entry of each process's tables after a line", 0, run_state};

}  // namespace ptsim::inspect
