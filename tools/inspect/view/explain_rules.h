// The rules explain names, each once: the refusals, errors and silent
// failures an operation can meet, each with the sentence that cites its
// condition; the decisions of an operation that goes through (the entry and
// flag that chose its outcome, with the rule in words); and what the readers
// of maintenance requests and accesses share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "format/diagnostics.h"
#include "replay/entries.h"
#include "replay/refusal_text.h"
#include "view/explain.h"

namespace ptsim::inspect::rule_book {

// ---- The rules ---------------------------------------------------------------

// Which stream a rule's message goes to.
enum class Stream { none, trace, diagnostics };

// Every refusal, error and silent failure an operation can meet.  A rule's
// key is the message that names it (numbered refusals with their number in
// decimal), or for a silent failure a name of its own in parentheses.  Its
// sentence cites the condition; {name} stands for a value of the request.
struct Rule {
  const char* key;
  Stream stream;
  const char* says;
};

enum RuleId {
  kBadPageSize, kBadSplitSize, kBadPromotionSize, kVaOutside, kInvalidLv0, kInvalidLv1,
  kSwapIn326, kSwapIn337, kSwapIn342, kSplit516, kPromote442, kPromote446, kPromote457,
  kMapTaken, kUnmapEmptyLv1, kUnmapEmptyLv2, kSwapInNotLeaf, kSwapOutTable, kSwapOutHuge,
  kSwapOutInvalid, kAccessNoTranslation, kAccessDenied, kUnsupportedOp, kMalformed,
  kRuleCount
};

inline constexpr Rule kRules[kRuleCount] = {
    {diag::kUnsupportedPageSize, Stream::diagnostics,
     "refused: size {size} is neither 0x1000 (a 4 KiB page) nor 0x200000 (a 2 MiB huge page), "
     "the only sizes {op} takes"},
    {diag::kUnsupportedSplitSize, Stream::diagnostics,
     "refused: a split takes only size 0x1000, the size of the pages a huge page is split "
     "into; {size} is not"},
    {diag::kUnsupportedPromotionSize, Stream::diagnostics,
     "refused: a promotion takes only size 0x200000, the size of the huge page it makes; "
     "{size} is not"},
    {diag::kVaOutside, Stream::diagnostics,
     "refused: va {va} lies outside the modelled 8 MiB (its bits 23-38 are not all zero)"},
    {trace::kInvalidLv0, Stream::trace,
     "failed: the lv0 entry for va {va} of process {pid} is not valid (v clear)"},
    {trace::kInvalidLv1, Stream::trace,
     "failed: the lv1 entry for va {va} of process {pid} is not valid (v clear)"},
    {kSwapInHugeValidText, Stream::trace,
     "refused: the lv1 entry for va {va} of process {pid} is already valid: only a huge page "
     "that is swapped out (v clear) can be swapped in"},
    {kSwapInNoLv1Text, Stream::trace,
     "refused: the lv1 entry for va {va} of process {pid} is not valid: a 4 KiB page is "
     "swapped in only under a valid lv1 entry"},
    {kSwapInValidText, Stream::trace,
     "refused: the lv2 entry for va {va} of process {pid} is already valid: only a page that "
     "is swapped out (v clear) can be swapped in"},
    {kSplitTableText, Stream::trace,
     "refused: lv1 entry {i1} of process {pid} is already a table pointer: only an entry that "
     "is not one (a huge page) is split"},
    {kPromoteInvalidPageText, Stream::trace,
     "refused: lv2 entry {index} in block {i1} of process {pid} is not valid: all 512 pages "
     "of the block must be valid"},
    {kPromoteFramesText, Stream::trace,
     "refused: lv2 entry {index} in block {i1} of process {pid} has frame {frame}, not the "
     "frame after the one before it ({prev}): the 512 frames must be consecutive"},
    {kPromoteFlagsText, Stream::trace,
     "refused: lv2 entry {index} in block {i1} of process {pid} has flags {flags}, which "
     "differ from those of the block's first page ({first}) in more than w: the pages must "
     "agree on every flag but w"},
    {"(map: slot taken)", Stream::none,
     "failed without a message: the lv2 entry for va {va} of process {pid} already has a "
     "frame ({frame}): a 4 KiB slot counts as mapped when its frame is not 0 (the lv0 and "
     "lv1 entries were rewritten all the same)"},
    {"(unmap: lv1 empty)", Stream::none,
     "failed without a message: the lv1 entry for va {va} of process {pid} is all zero: "
     "there is nothing to unmap"},
    {"(unmap: lv2 empty)", Stream::none,
     "failed without a message: the lv2 entry for va {va} of process {pid} is all zero: "
     "there is nothing to unmap"},
    {"(swap_in: not a leaf)", Stream::none,
     "failed without a message: the lv1 entry for va {va} of process {pid} has none of r, w, "
     "x, so with v set it would not be a huge page: it is left as it was"},
    {"(swap_out: lv1 is a table pointer)", Stream::none,
     "failed without a message: the lv1 entry for va {va} of process {pid} is a table "
     "pointer, not a huge page: a 2 MiB swap-out needs a huge page"},
    {"(swap_out: lv1 is a huge page)", Stream::none,
     "failed without a message: the lv1 entry for va {va} of process {pid} is a huge page: a "
     "4 KiB swap-out needs a table pointer in lv1"},
    {"(swap_out: lv2 not valid)", Stream::none,
     "failed without a message: the lv2 entry for va {va} of process {pid} is not valid: "
     "there is no page in memory to swap out"},
    {"check lv2 pte ... err ffffffff", Stream::none,
     "failed: the lv2 entry for va {va} of process {pid} is not valid: the page has no "
     "translation"},
    {"... err -N", Stream::none,
     "failed: the access needs {needed}, which the {level} entry for va {va} of process {pid} "
     "does not give (error bits {bits})"},
    {diag::kUnsupportedOpType, Stream::diagnostics,
     "refused: op_type {op} is not one of 0-10: ptsim stops at this line, with exit status "
     "255, and reads no further"},
    {"ERROR: line ", Stream::diagnostics,
     "refused: {why}: ptsim stops at this line, with exit status 255, and reads no further"},
};

// What decided an operation that went through: the entry and the flag that
// chose its outcome, each sentence citing the rule in words.  An operation
// that succeeds meets one or more of these (a failure meets a rule above).
enum DecisionId {
  kMapFree, kMapHuge, kUnmapCleared, kSwapInLv2, kSwapInHuge, kSwapOutDone,
  kReclaimSkipped, kReclaimKept, kReclaimEvicted, kReclaimEvictedDirty,
  kUpdateReplaced, kUpdateClearsAccess, kUpdateAccessClear, kUpdateValidAgain, kUpdateEmptySlot,
  kSplitDone, kPromoteScan, kPromoteSameFlags, kPromoteLacksW, kPromoteDone,
  kAccessChecksNothing, kAccessGives, kAccessMarks, kAccessMarkedAlready, kAccessOnlyV,
  kDecisionCount
};

inline constexpr const char* kDecisions[kDecisionCount] = {
    "{entry} has frame 0, so the slot counts as free (only its frame is tested): the page is "
    "written into it",
    "the huge page is written into {entry}, whatever it held (nothing is tested)",
    "{entry} is not all zero, so there is something to unmap: it is stored as zero (the test "
    "is on the whole entry, so a swapped-out page is unmapped too)",
    "{entry} is not valid (v clear) under a valid lv1 entry: v is set again and the page is "
    "back, its frame and flags as they were",
    "{entry} is not valid (v clear) and has {what}, so with v set it is a huge page: v is set "
    "again and the huge page is back",
    "{entry} is a valid {what}: v is cleared, the page keeping its frame and flags (a swap-out "
    "ignores a and d)",
    "block {i1}: {entry} is not valid (v clear): the block is skipped",
    "{entry} has a: kept (the pass swaps out only pages whose a is clear, and leaves a set, "
    "so the next pass keeps it too)",
    "{entry} lacks a: swapped out (v cleared; the pass swaps out every valid page whose a "
    "is clear)",
    "{entry} lacks a: swapped out (v cleared) although d is set: the pass tests a alone, "
    "whatever d is",
    "the flag byte {old} of {entry} is replaced as a whole by {now}, whatever the entry holds; "
    "its frame and other bits are kept",
    "{what} cleared: the new byte never carries a or d, so the page counts as neither "
    "accessed nor dirty again until an access sets them",
    "a and d stay clear: the new byte never carries them",
    "v set: the new byte always has v, so the swapped-out page is valid again",
    "the entry was all zero: it becomes a flag-only entry (frame 0)",
    "{entry} is not a table pointer, so it is split: it becomes a table pointer and "
    "{what}",
    "the 512 pages of block {i1} are all valid, their frames run from {first} to {frame} "
    "without a gap, and they agree on every flag but w: the block is promoted",
    "every page of block {i1} has flags {flags}: the huge page is made with them",
    "{entry} lacks w: the huge page is made without w (it is writable only if every page of "
    "the block is; the first page has flags {first})",
    "block {i1}: its 512 pages become one huge page at frame {frame} with flags {flags}; the "
    "block's lv2 entries are emptied",
    "the access asks for none of r, w, x, u: only v is checked, and {entry} has it",
    "{entry} gives {needed}: the access is allowed",
    "{what} set in {entry} ({why})",
    "{what} was already set in {entry} ({why})",
    "{entry} has none of r, w, x, yet it translates: at lv2 only v is tested, not whether the "
    "entry is a leaf",
};

// The values a rule's or a decision's sentence may cite.
struct Params {
  std::string op, size, va, pid, i1, index, frame, prev, flags, first, needed, level, bits,
      why, entry, old, now, what;
};

// ---- Entries before and after --------------------------------------------------

// The value each entry had before the request: from its change, or as it
// is now when the request did not change it.
class Entries {
 public:
  explicit Entries(const std::vector<SlotChange>& changes) : changes_(changes) {}
  uint64_t before(int pid, int level, uint64_t index) const {
    const int slot = slot_id(pid, level, static_cast<int>(index));
    const auto it = std::lower_bound(changes_.begin(), changes_.end(), slot,
                                     [](const SlotChange& c, int s) { return c.slot < s; });
    if (it != changes_.end() && it->slot == slot) return it->before;
    return raw_at(pid, level, static_cast<int>(index));
  }

 private:
  const std::vector<SlotChange>& changes_;
};

// A rule's sentence with {name} replaced by that value of p.
std::string fill(const char* says, const Params& p);

// The rule a message line names, or -1.  Numbered refusals are written in
// the trace stream's current base, so their number is matched in either.
int rule_of_message(std::string_view line);

const char* level_name(int level);

// "lv2[3] 0x3c07 (leaf-4k, flags vrw-----)", or "lv2[3] 0 (empty)".
std::string describe(int level, uint64_t index, uint64_t raw);

// "lv2[3]": an entry named by its level and index.
std::string entry_name(int level, uint64_t index);

// The index of va's entry at level: its i0, i1 or i2.
inline uint64_t index_at(int level, uint64_t va) {
  return level == 0 ? VA_I0(va) : level == 1 ? VA_I1(va) : VA_I2(va);
}

// What an access needs of a flag byte, in words: "r (a read) and w (a
// write)"; bits are the access error bits (those of the flags missing or
// needed).
std::string needed_of(int32_t bits);

// ---- One process's part of a maintenance request ----------------------------------

struct Part {
  int pid = 0;
  Walk walk;
  std::vector<std::string> lines;
  int32_t status = 0;
  std::vector<int> rules;  // the rules it met, in order
  std::vector<int> consulted, stops;
};

// One process's part of a maintenance request (explain_maintenance.cpp):
// the entries its operation looked at, in the order of its checks, and the
// rule it met.
void explain_maintenance_part(const Request& q, int pid, const Entries& entries, Part& part);

// The trace line of an access's outcome for one process.
bool is_access_outcome(std::string_view line);

// One process's part of an access (explain_access.cpp), from its lines of
// the trace.
void explain_access_part(const Request& q, int pid, const std::vector<std::string_view>& trace,
                         std::string_view result_line, const Entries& e, Part& part);

}  // namespace ptsim::inspect::rule_book
