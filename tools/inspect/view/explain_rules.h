// The rules explain names, each once: the refusals, errors and silent
// failures an operation can meet, each with the sentence that cites its
// condition, and what the readers of maintenance requests and accesses
// share.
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

// The values a rule's sentence may cite.
struct Params {
  std::string op, size, va, pid, i1, index, frame, prev, flags, first, needed, level, bits,
      why;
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
