// What one request did, in words: its op_type and arguments, its va split
// into indices, the entries each process's operation looked at and where it
// stopped, which rule made it fail or which entry and flag decided what it
// did, and what it changed.  Made from a
// replay's step (its outputs and the entries before and after it), for the
// `explain` subcommand and for the page of `html`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "replay/replay.h"
#include "view/picture.h"

namespace ptsim::inspect {

// The op_type's name ("map", "swap_in", ...); "" outside 0-10.
const char* op_name(int32_t op);

// A va split as the tables index it.
struct VaSplit {
  uint64_t va = 0;
  uint64_t i0 = 0, i1 = 0, i2 = 0;  // i1 and i2 flat indices into lv1 and lv2
  uint64_t offset = 0;              // va's low 12 bits
  // The binary digits of bits 38-30, 29-21, 20-12 and 11-0.
  std::string bits[4];
};
VaSplit split_va(uint64_t va);

// What a replay wrote for one step.
struct StepOutputs {
  std::string_view trace, diagnostics, result;
};

// One page an access walked: its address, the slot its translation ended
// at, and whether it was translated.
struct WalkedPage {
  uint64_t va = 0;
  int slot = 0;
  bool ok = false;
};
struct Walk {
  int pid = 0;
  std::string outcome;  // the trace's "access ..." line
  std::vector<WalkedPage> pages;
};

struct Explanation {
  std::vector<std::string> lines;  // the text, one line each, no line feeds; the first
                                   // names the op_type and the process (or the line's fate)
  std::vector<Walk> walks;         // an access: each process's pages
  std::optional<VaSplit> va;       // for a request that takes a va
  std::vector<int> consulted;      // the slots its operations looked at
  std::vector<int> stops;          // among them, where each one that failed stopped
  // False when the rules the text cites do not account for what ptsim
  // wrote (a status or a message the reading of the entries does not
  // predict); the text then says so.
  bool accounted = true;

  // The lines, each ended by a line feed, the first after "line N: ".
  std::string text(uint64_t line_no) const;
  // One JSON object on one line.
  std::string json(uint64_t line_no) const;
};

// Explains step s of a replay: out is what the library wrote for it,
// changes the slots it changed (take_changes right after it), and the
// tables now are those after it.
Explanation explain_step(const Replay::Step& s, const StepOutputs& out,
                         const std::vector<SlotChange>& changes);

// A label for each line of a step's result: for a summary block which
// process and level the line counts (leaves, checksum), for an access which
// process the line is (status, pa).
std::vector<std::string> result_labels(const Replay::Step& s, std::string_view result);

}  // namespace ptsim::inspect
