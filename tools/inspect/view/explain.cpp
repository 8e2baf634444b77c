// Explanations of requests, from what a replay saw: the library's trace,
// diagnostics and result for the request, and the entries before and after
// it.  Where the library wrote a message, the message names the rule that
// applied; where an operation fails without one, the entries it looked at
// before the request name it.  Either way the rule's sentence comes from one
// table, kRules, and the reading is checked against the status and the
// messages ptsim wrote: what it does not account for is said, not hidden.
#include "view/explain.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "base/inspect.h"
#include "base/json.h"
#include "base/options.h"
#include "base/subcommand.h"
#include "format/diagnostics.h"
#include "format/ops.h"
#include "format/result_block.h"
#include "format/trace.h"
#include "replay/entries.h"
#include "replay/refusal_text.h"

namespace ptsim::inspect {

const char* op_name(int32_t op) {
  // The table's names are literals, so each view ends where a C string does.
  return is_supported_op(op) ? op_format(op).name.data() : "";
}

VaSplit split_va(uint64_t va) {
  VaSplit s;
  s.va = va;
  s.i0 = VA_I0(va);
  s.i1 = VA_I1(va);
  s.i2 = VA_I2(va);
  s.offset = PAGE_OFFSET(va);
  const unsigned top[4] = {38, 29, 20, 11}, width[4] = {9, 9, 9, 12};
  for (int g = 0; g < 4; ++g) {
    for (unsigned k = 0; k < width[g]; ++k) s.bits[g] += ((va >> (top[g] - k)) & 1) ? '1' : '0';
  }
  return s;
}

namespace {

constexpr UsageLine kExplainUsage("explain [--json] [--from LINE] [--to LINE] REQUEST_FILE [LINE]");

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

constexpr Rule kRules[kRuleCount] = {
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

std::string fill(const char* says, const Params& p) {
  std::string out;
  for (const char* c = says; *c != '\0'; ++c) {
    if (*c != '{') {
      out += *c;
      continue;
    }
    const char* end = c + 1;
    while (*end != '}' && *end != '\0') ++end;
    const std::string_view name(c + 1, static_cast<size_t>(end - c - 1));
    const std::pair<std::string_view, const std::string*> fields[] = {
        {"op", &p.op},       {"size", &p.size},   {"va", &p.va},         {"pid", &p.pid},
        {"i1", &p.i1},       {"index", &p.index}, {"frame", &p.frame},   {"prev", &p.prev},
        {"flags", &p.flags}, {"first", &p.first}, {"needed", &p.needed}, {"level", &p.level},
        {"bits", &p.bits},   {"why", &p.why}};
    for (const auto& [n, v] : fields) {
      if (n == name) out += *v;
    }
    c = *end == '\0' ? end - 1 : end;
  }
  return out;
}

// The rule a message line names, or -1.  Numbered refusals are written in
// the trace stream's current base, so their number is matched in either.
int rule_of_message(std::string_view line) {
  for (int r = 0; r < kRuleCount; ++r) {
    const std::string_view key = kRules[r].key;
    if (kRules[r].stream == Stream::none) continue;
    const size_t colon = key.find(':');
    const size_t error = key.find(" ERROR.");
    if (error == std::string_view::npos || key.starts_with("ERROR")) {
      if (line.starts_with(key)) return r;
      continue;
    }
    // name:NUMBER ERROR.
    const std::string_view name = key.substr(0, colon + 1);
    if (!line.starts_with(name)) continue;
    const size_t end = line.find(" ERROR.", name.size());
    if (end == std::string_view::npos) continue;
    const std::string_view digits = line.substr(name.size(), end - name.size());
    unsigned number = 0;
    std::from_chars(key.data() + colon + 1, key.data() + error, number);
    char dec[16], hex[16];
    std::snprintf(dec, sizeof dec, "%u", number);
    std::snprintf(hex, sizeof hex, "%x", number);
    if (digits == dec || digits == hex) return r;
  }
  return -1;
}

// ---- Entries before and after --------------------------------------------------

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

const char* level_name(int level) { return level == 0 ? "lv0" : level == 1 ? "lv1" : "lv2"; }

// "lv2[3] 0x3c07 (leaf-4k, flags vrw-----)", or "lv2[3] 0 (empty)".
std::string describe(int level, uint64_t index, uint64_t raw) {
  std::string s = std::string(level_name(level)) + "[" + std::to_string(index) + "] ";
  if (raw == 0) return s + "0 (empty)";
  return s + hex_of(raw) + " (" + kind_name(kind_of(level, raw)) + ", frame " +
         hex_of(PageTableEntry{raw}.ppn()) + ", flags " + flag_letters(raw) + ")";
}

// ---- One process's part of a maintenance request ----------------------------------

struct Part {
  int pid = 0;
  Walk walk;
  std::vector<std::string> lines;
  int32_t status = 0;
  std::vector<int> rules;  // the rules it met, in order
  std::vector<int> consulted, stops;
};

class Reader {
 public:
  Reader(const Request& q, int pid, const Entries& entries, Part& part)
      : q_(q), pid_(pid), e_(entries), part_(part) {
    p_.op = op_name(q.op_type);
    p_.size = hex_of(q.size);
    p_.va = hex_of(q.va);
    p_.pid = std::to_string(pid);
    p_.i1 = std::to_string(VA_I1(q.va));
    part_.pid = pid;
  }

  // Looks at one entry: traces it in the text and marks its slot.
  uint64_t look(int level, uint64_t index, bool stop = false) {
    const uint64_t raw = e_.before(pid_, level, index);
    const int slot = slot_id(pid_, level, static_cast<int>(index));
    part_.consulted.push_back(slot);
    if (stop) part_.stops.push_back(slot);
    part_.lines.push_back("  " + describe(level, index, raw) + (stop ? "  <- stops here" : ""));
    return raw;
  }
  // Marks the last entry looked at as where the operation stopped.
  void stop_here() {
    if (part_.consulted.empty()) return;
    part_.stops.push_back(part_.consulted.back());
    part_.lines.back() += "  <- stops here";
  }
  int32_t fail(int rule) {
    part_.rules.push_back(rule);
    part_.lines.push_back("  " + fill(kRules[rule].says, p_));
    part_.status = -1;
    return -1;
  }
  void note(const std::string& s) { part_.lines.push_back("  " + s); }
  Params& params() { return p_; }

  // The size and va checks every operation with a size makes first.
  bool size_ok(uint64_t want) {
    const bool ok = want == 0 ? q_.size == PAGE_SIZE || q_.size == HUGE_PAGE_SIZE : q_.size == want;
    if (ok) return true;
    fail(want == 0 ? kBadPageSize : want == PAGE_SIZE ? kBadSplitSize : kBadPromotionSize);
    return false;
  }
  bool va_ok() {
    if (va_in_model(q_.va)) return true;
    fail(kVaOutside);
    return false;
  }

  void run() {
    const uint64_t va = q_.va, i0 = VA_I0(va), i1 = VA_I1(va), i2 = VA_I2(va);
    const bool huge = q_.size == HUGE_PAGE_SIZE;
    switch (q_.op_type) {
      case OP_MAP: {
        if (!size_ok(0) || !va_ok()) return;
        look(0, i0);
        if (huge) {
          look(1, i1, true);
          note("the huge page is written into lv1, whatever it held");
          return;
        }
        look(1, i1);
        const uint64_t e2 = look(2, i2, true);
        if (PageTableEntry{e2}.ppn() != 0) {
          p_.frame = hex_of(PageTableEntry{e2}.ppn());
          fail(kMapTaken);
        }
        return;
      }
      case OP_UNMAP: {
        if (!size_ok(0) || !va_ok()) return;
        look(0, i0);
        if (huge) {
          if (look(1, i1, true) == 0) fail(kUnmapEmptyLv1);
          return;
        }
        look(1, i1);
        if (look(2, i2, true) == 0) fail(kUnmapEmptyLv2);
        return;
      }
      case OP_UPDATE_ATTRIBUTE:
        if (!size_ok(0) || !va_ok()) return;
        look(huge ? 1 : 2, huge ? i1 : i2, true);
        note("the flag byte is replaced whatever the entry holds");
        return;
      case OP_SWAP_IN: {
        if (!size_ok(0) || !va_ok()) return;
        if (stops_at(!PageTableEntry{look(0, i0)}.is_valid(), kInvalidLv0)) return;
        const PageTableEntry e1{look(1, i1)};
        if (huge) {
          stop_here();
          if (e1.is_valid()) {
            fail(kSwapIn326);
          } else {
            PageTableEntry with_v = e1;
            with_v.set_flag(PTE_V);
            if (!with_v.is_leaf()) fail(kSwapInNotLeaf);
          }
          return;
        }
        if (stops_at(!e1.is_valid(), kSwapIn337)) return;
        if (PageTableEntry{look(2, i2, true)}.is_valid()) fail(kSwapIn342);
        return;
      }
      case OP_SWAP_OUT: {
        if (!size_ok(0) || !va_ok()) return;
        if (stops_at(!PageTableEntry{look(0, i0)}.is_valid(), kInvalidLv0)) return;
        const PageTableEntry e1{look(1, i1)};
        if (stops_at(!e1.is_valid(), kInvalidLv1)) return;
        if (huge) {
          stop_here();
          if (e1.is_table()) fail(kSwapOutTable);
          return;
        }
        if (stops_at(!e1.is_table(), kSwapOutHuge)) return;
        if (!PageTableEntry{look(2, i2, true)}.is_valid()) fail(kSwapOutInvalid);
        return;
      }
      case OP_SWAP_OUT_ALL:
        for (uint64_t b = 0; b < LV1_ENTRIES; ++b) {
          const PageTableEntry e1{look(1, b)};
          if (!e1.is_valid()) {
            note("block " + std::to_string(b) + ": lv1 entry not valid, skipped");
          } else if (!e1.is_table()) {
            note("block " + std::to_string(b) + ": a huge page, " +
                 ((e1.raw & PTE_A) != 0 ? "kept (a set)" : "swapped out if a is clear"));
          } else {
            note("block " + std::to_string(b) +
                 ": a table pointer: each valid page of its lv2 block whose a is clear is "
                 "swapped out");
          }
        }
        return;
      case OP_SPLIT:
        if (!size_ok(PAGE_SIZE) || !va_ok()) return;
        split_block(i1, true);
        return;
      case OP_SPLIT_ALL:
        if (!size_ok(PAGE_SIZE)) return;
        each_block([](PageTableEntry e1) { return e1.is_leaf(); },
                   [this](uint64_t b) { split_block(b, false); }, "not a huge page");
        return;
      case OP_PROMOTE:
        if (!size_ok(HUGE_PAGE_SIZE) || !va_ok()) return;
        promote_block(i1, true);
        return;
      case OP_PROMOTE_ALL:
        if (!size_ok(HUGE_PAGE_SIZE)) return;
        each_block([](PageTableEntry e1) { return e1.is_table(); },
                   [this](uint64_t b) { promote_block(b, false); }, "not a table pointer");
        return;
      default: return;
    }
  }

 private:
  // A refusal that ends the operation at the entry looked at last: when
  // refused, marks the stop and fails with rule.  Returns refused.
  bool stops_at(bool refused, RuleId rule) {
    if (refused) {
      stop_here();
      fail(rule);
    }
    return refused;
  }

  // The blocks of an _all request in order: each whose lv1 entry (before
  // the request) qualifies is handled as the single request would; any
  // other is looked at and noted as skipped, being `not_one`.
  template <class Qualifies, class Handle>
  void each_block(Qualifies qualifies, Handle handle, const char* not_one) {
    for (uint64_t b = 0; b < LV1_ENTRIES; ++b) {
      if (qualifies(PageTableEntry{e_.before(pid_, 1, b)})) {
        handle(b);
      } else {
        look(1, b);
        note("block " + std::to_string(b) + ": " + not_one + ", skipped");
      }
    }
  }

  // One block's split; counts towards the status only for a single split.
  void split_block(uint64_t b, bool counts) {
    const PageTableEntry e1{look(1, b, true)};
    p_.i1 = std::to_string(b);
    if (e1.is_table()) {
      const int32_t saved = part_.status;
      fail(kSplit516);
      if (!counts) part_.status = saved;
      return;
    }
    note("block " + std::to_string(b) + ": lv1[" + std::to_string(b) +
         "] becomes a table pointer; lv2[" + std::to_string(b * BLOCK_ENTRIES) + "-" +
         std::to_string(b * BLOCK_ENTRIES + BLOCK_ENTRIES - 1) + "] get frames " +
         hex_of(e1.ppn()) + " on and flags " + flag_letters(e1.raw));
  }

  void promote_block(uint64_t b, bool counts) {
    look(1, b);
    p_.i1 = std::to_string(b);
    const uint64_t first = b * BLOCK_ENTRIES;
    const PageTableEntry e0{e_.before(pid_, 2, first)};
    int rule = -1;
    uint64_t at = first;
    for (uint64_t k = 0; k < uint64_t{BLOCK_ENTRIES} && rule < 0; ++k) {
      at = first + k;
      const PageTableEntry e{e_.before(pid_, 2, at)};
      if (!e.is_valid()) {
        rule = kPromote442;
      } else if (k > 0 && e.ppn() != PageTableEntry{e_.before(pid_, 2, at - 1)}.ppn() + 1) {
        rule = kPromote446;
        p_.frame = hex_of(e.ppn());
        p_.prev = hex_of(PageTableEntry{e_.before(pid_, 2, at - 1)}.ppn());
      } else if ((e.attr_bits() | PTE_W) != (e0.attr_bits() | PTE_W)) {
        rule = kPromote457;
        p_.flags = flag_letters(e.raw);
        p_.first = flag_letters(e0.raw);
      }
    }
    if (rule < 0) {
      stop_here();
      note("block " + std::to_string(b) + ": its 512 pages become one huge page at frame " +
           hex_of(e0.ppn()) + "; the block's lv2 entries are emptied");
      return;
    }
    look(2, at, true);
    p_.index = std::to_string(at);
    const int32_t saved = part_.status;
    fail(rule);
    if (!counts) part_.status = saved;
  }

  const Request& q_;
  int pid_;
  const Entries& e_;
  Part& part_;
  Params p_;
};

// ---- Reading the library's outputs --------------------------------------------------

// The rules the messages of one stream name, in order.
std::vector<int> rules_in(std::string_view text) {
  std::vector<int> out;
  for (const std::string_view line : lines_of(text)) {
    const int r = rule_of_message(line);
    if (r >= 0) out.push_back(r);
  }
  return out;
}

// The trace line of an access's outcome for one process.
bool is_access_outcome(std::string_view line) {
  return line.starts_with(trace::kAccessOk) || line.starts_with(trace::kAccessFailed);
}

// The ret of a maintenance request's trailer, written in either base: a
// negative value in decimal has a sign, in hexadecimal it is its 32-bit
// two's complement.
std::optional<int32_t> trailer_ret(std::string_view trace) {
  for (const std::string_view line : lines_of(trace)) {
    if (!line.starts_with(trace::kTrailer)) continue;
    const std::string_view n = line.substr(line.rfind(' ') + 1);
    if (n.starts_with("-")) {
      int32_t v = 0;
      std::from_chars(n.data(), n.data() + n.size(), v);
      return v;
    }
    uint32_t v = 0;
    std::from_chars(n.data(), n.data() + n.size(), v, 16);
    return static_cast<int32_t>(v);
  }
  return std::nullopt;
}

std::string size_words(uint64_t size) {
  if (size == PAGE_SIZE) return hex_of(size) + " (4 KiB)";
  if (size == HUGE_PAGE_SIZE) return hex_of(size) + " (2 MiB)";
  return hex_of(size);
}

// The arguments as the request handler read them.
std::string arguments(const Request& q) {
  const auto bit = [](const char* n, bool b) { return std::string(" ") + n + " " + (b ? "1" : "0"); };
  const std::string size = "size " + size_words(q.size), va = ", va " + hex_of(q.va);
  switch (q.op_type) {
    case OP_MAP:
      return size + va + ", pa " + hex_of(q.pa) + "," + bit("r", q.r) + bit("w", q.w) +
             bit("x", q.x) + bit("u", q.u) + ": lv0 and lv1 get flags " +
             flag_letters(PTE_V) + ", the leaf " + flag_letters(leaf_attr_of(q).bits) +
             " (frame " + hex_of(PA2PPN(q.pa)) + ")";
    case OP_UPDATE_ATTRIBUTE:
      return size + va + "," + bit("r", q.r) + bit("w", q.w) + bit("x", q.x) + bit("u", q.u) +
             ": the new flag byte is " + flag_letters(leaf_attr_of(q).bits) + " (" +
             hex_of(leaf_attr_of(q).bits) + ")";
    case OP_SWAP_IN:
    case OP_UNMAP:
    case OP_SWAP_OUT:
    case OP_SPLIT: return size + va;
    case OP_SWAP_OUT_ALL: return "no arguments";
    case OP_SPLIT_ALL: return size;
    case OP_PROMOTE:
      return size + va + ", flag " + (q.flag ? "1" : "0") + " (it has no effect)";
    case OP_PROMOTE_ALL: return size + ", flag " + (q.flag ? "1" : "0") + " (it has no effect)";
    case OP_MACC:
      return "size " + hex_of(q.size) + " (bytes)" + va + "," + bit("read", q.r) +
             bit("write", q.w) + bit("exec", q.x) + bit("user", q.u);
    default: return "";
  }
}

bool takes_va(int32_t op) {
  return op == OP_MAP || op == OP_SWAP_IN || op == OP_UPDATE_ATTRIBUTE || op == OP_UNMAP ||
         op == OP_SWAP_OUT || op == OP_SPLIT || op == OP_PROMOTE || op == OP_MACC;
}

void add_va_lines(const VaSplit& s, std::vector<std::string>& lines) {
  // Bits 38-30 make i0, 38-21 i1, 38-12 i2; 11-0 are the offset.
  lines.push_back("va " + hex_of(s.va) + " = " + s.bits[0] + " " + s.bits[1] + " " + s.bits[2] +
                  " " + s.bits[3] + " (bits 38-30, 29-21, 20-12, 11-0)");
  lines.push_back("  i0 " + std::to_string(s.i0) + ", i1 " + std::to_string(s.i1) +
                  (s.i1 < LV1_ENTRIES ? " (block " + std::to_string(s.i1) + ")" : std::string()) +
                  ", i2 " + std::to_string(s.i2) + ", offset " + hex_of(s.offset) +
                  ", huge-page offset " + hex_of(HUGE_OFFSET(s.va)));
  if ((s.va >> 39) != 0) lines.push_back("  bits 39-63 (" + hex_of(s.va >> 39) + ") take no part");
  if (!va_in_model(s.va)) {
    lines.push_back("  this va is outside the modelled 8 MiB: i0 must be 0 and i1 at most 3");
  }
}

// The entries a request changed, by process, at most kShown each.
void add_changes(const std::vector<SlotChange>& changes, int pid, std::vector<std::string>& lines) {
  constexpr size_t kShown = 8;
  size_t n = 0;
  for (const SlotChange& c : changes) {
    const Slot s = slot_at(c.slot);
    if (s.pid != pid) continue;
    if (n++ < kShown) {
      lines.push_back("  changed " + describe(s.level, static_cast<uint64_t>(s.index), c.before) +
                      " -> " + (c.after == 0 ? std::string("0 (empty)")
                                             : hex_of(c.after) + " (" +
                                                   kind_name(kind_of(s.level, c.after)) +
                                                   ", flags " + flag_letters(c.after) + ")"));
    }
  }
  if (n > kShown) lines.push_back("  and " + std::to_string(n - kShown) + " more entries changed");
  if (n == 0) lines.push_back("  nothing changed");
}

// ---- Accesses ----------------------------------------------------------------------

// What the access error bits of a status mean.
std::string needed_of(int32_t bits) {
  std::string out;
  const std::pair<int32_t, const char*> kinds[] = {
      {ACCESS_ERR_READ, "r (a read)"},
      {ACCESS_ERR_WRITE, "w (a write)"},
      {ACCESS_ERR_EXEC, "x (an instruction fetch)"},
      {ACCESS_ERR_USER, "u (an access in user mode)"}};
  for (const auto& [bit, what] : kinds) {
    if ((bits & bit) == 0) continue;
    if (!out.empty()) out += " and ";
    out += what;
  }
  return out;
}

uint64_t hex_number(std::string_view s) {
  if (s.starts_with("0x")) s.remove_prefix(2);
  uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v, 16);
  return v;
}

// One process's part of an access, from its lines of the trace: the pages
// named by the cur_va lines, paired in order with the lines that end a
// page's walk.
void explain_access_part(const Request& q, int pid, const std::vector<std::string_view>& trace,
                         std::string_view result_line, const Entries& e, Part& part) {
  part.pid = pid;
  std::vector<uint64_t> pages;
  struct End {
    int level;
    int32_t err;
  };
  std::vector<End> ends;
  std::string outcome;
  for (const std::string_view line : trace) {
    if (line.starts_with(trace::kCurVa)) {
      pages.push_back(hex_number(line.substr(std::strlen(trace::kCurVa))));
    } else if (line.starts_with(trace::kInvalidLv0)) {
      ends.push_back({0, -1});
    } else if (line.starts_with(trace::kInvalidLv1)) {
      ends.push_back({1, -1});
    } else if (line.starts_with(trace::kCheckLv2) || line.starts_with(trace::kCheckHuge)) {
      const uint32_t err = static_cast<uint32_t>(hex_number(line.substr(line.rfind(' ') + 1)));
      ends.push_back({line.starts_with(trace::kCheckLv2) ? 2 : 1, static_cast<int32_t>(err)});
    } else if (is_access_outcome(line)) {
      outcome = std::string(line);
    }
  }
  int32_t status = 0;
  std::from_chars(result_line.data(), result_line.data() + result_line.size(), status);
  part.status = status;
  Params p;
  p.pid = std::to_string(pid);
  for (size_t k = 0; k < pages.size() && k < ends.size(); ++k) {
    // The first page is walked at the request's va, the others at their start.
    const uint64_t va = k == 0 ? q.va : pages[k];
    const End end = ends[k];
    part.lines.push_back("  page " + hex_of(pages[k]) + ":");
    std::string s;
    for (int level = 0; level <= end.level; ++level) {
      const uint64_t index = level == 0 ? VA_I0(va) : level == 1 ? VA_I1(va) : VA_I2(va);
      const int slot = slot_id(pid, level, static_cast<int>(index));
      part.consulted.push_back(slot);
      if (!s.empty()) part.lines.push_back(s);
      s = "    " + describe(level, index, e.before(pid, level, index));
      if (level == end.level && end.err != 0) part.stops.push_back(slot);
    }
    const uint64_t end_index = end.level == 0 ? VA_I0(va) : end.level == 1 ? VA_I1(va) : VA_I2(va);
    part.walk.pages.push_back({pages[k], slot_id(pid, end.level, static_cast<int>(end_index)),
                               end.err == 0});
    if (end.err == 0) {
      s += end.level == 1 ? " -> a huge page, translated" : " -> translated";
      part.lines.push_back(s);
      continue;
    }
    s += "  <- stops here";
    part.lines.push_back(s);
    p.va = hex_of(va);
    if (end.level < 2 && end.err == -1) {
      part.rules.push_back(end.level == 0 ? kInvalidLv0 : kInvalidLv1);
    } else if (end.err == -1) {
      part.rules.push_back(kAccessNoTranslation);
    } else {
      p.needed = needed_of(-end.err);
      p.level = end.level == 1 ? "huge lv1" : "lv2";
      p.bits = std::to_string(-end.err);
      part.rules.push_back(kAccessDenied);
    }
    part.lines.push_back("  " + fill(kRules[part.rules.back()].says, p));
  }
  part.lines.push_back(status == 0 ? "  access OK" : "  access failed: " + std::to_string(status));
  part.walk.pid = pid;
  part.walk.outcome = outcome;
}

}  // namespace

std::string Explanation::text(uint64_t line_no) const {
  std::string out = "line " + std::to_string(line_no) + ": ";
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

std::string Explanation::json(uint64_t line_no) const {
  std::string out = "{\"line\": " + std::to_string(line_no) + ", \"lines\": [";
  for (size_t i = 0; i < lines.size(); ++i) out += (i > 0 ? ", " : "") + json_string(lines[i]);
  out += "], \"va\": ";
  if (va) {
    out += "{\"va\": " + json_string(hex_of(va->va)) + ", \"i0\": " + std::to_string(va->i0) +
           ", \"i1\": " + std::to_string(va->i1) + ", \"i2\": " + std::to_string(va->i2) +
           ", \"offset\": " + std::to_string(va->offset) + "}";
  } else {
    out += "null";
  }
  const auto slots = [](const std::vector<int>& v) {
    std::string s = "[";
    for (size_t i = 0; i < v.size(); ++i) {
      const Slot sl = slot_at(v[i]);
      s += std::string(i > 0 ? ", " : "") + "{\"pid\": " + std::to_string(sl.pid) +
           ", \"level\": " + std::to_string(sl.level) + ", \"index\": " + std::to_string(sl.index) +
           "}";
    }
    return s + "]";
  };
  out += ", \"consulted\": " + slots(consulted) + ", \"stops\": " + slots(stops) +
         ", \"accounted\": " + (accounted ? "true" : "false") + "}";
  return out;
}

Explanation explain_step(const Replay::Step& s, const StepOutputs& out,
                         const std::vector<SlotChange>& changes) {
  Explanation x;
  std::vector<std::string>& L = x.lines;
  const Request& q = s.req;
  switch (s.kind) {
    case Replay::Kind::skipped:
      L.push_back("a comment or an empty line, skipped");
      return x;
    case Replay::Kind::not_run:
      L.push_back("not carried out: ptsim stopped at an earlier line");
      return x;
    case Replay::Kind::refused: {
      L.push_back("the line ptsim stops at");
      Params p;
      p.op = std::to_string(q.op_type);
      p.why = s.why;
      const bool unsupported = s.why.starts_with("unsupported op_type");
      L.push_back(fill(kRules[unsupported ? kUnsupportedOp : kMalformed].says, p));
      return x;
    }
    case Replay::Kind::maintenance:
    case Replay::Kind::access: break;
  }
  const bool all = q.pid == -1;
  L.push_back("op_type " + std::to_string(q.op_type) +
              " (" + op_name(q.op_type) + ") for " +
              (all ? std::string("every process (pid -1: processes 0, 1 and 2 in turn)")
                   : "process " + std::to_string(q.pid)));
  L.push_back("arguments read: " + arguments(q));
  if (takes_va(q.op_type)) {
    x.va = split_va(q.va);
    add_va_lines(*x.va, L);
  }
  const Entries entries(changes);
  std::vector<Part> parts;
  const int first = all ? 0 : q.pid, last = all ? NUM_PROCS - 1 : q.pid;

  if (s.kind == Replay::Kind::access) {
    // Each process's trace lines end with its "access ..." line; its result
    // line is its line of the result.
    const std::vector<std::string_view> trace = lines_of(out.trace);
    const std::vector<std::string_view> result = lines_of(out.result);
    size_t at = 0;
    for (int pid = first; pid <= last; ++pid) {
      std::vector<std::string_view> mine;
      while (at < trace.size() && !is_access_outcome(trace[at])) mine.push_back(trace[at++]);
      if (at < trace.size()) mine.push_back(trace[at++]);
      const size_t r = static_cast<size_t>(pid - first);
      Part& part = parts.emplace_back();
      explain_access_part(q, pid, mine, r < result.size() ? result[r] : std::string_view(),
                          entries, part);
    }
    if (!out.diagnostics.empty()) {
      for (const int r : rules_in(out.diagnostics)) {
        Params p;
        p.va = hex_of(q.va);
        L.push_back(fill(kRules[r].says, p));
      }
    }
  } else {
    for (int pid = first; pid <= last; ++pid) {
      Part& part = parts.emplace_back();
      Reader(q, pid, entries, part).run();
    }
  }

  // The reading must account for ptsim's status and messages.
  int32_t sum = 0;
  std::vector<int> trace_rules, diag_rules;
  for (const Part& p : parts) {
    sum += p.status;
    for (const int r : p.rules) {
      if (kRules[r].stream == Stream::trace) trace_rules.push_back(r);
      if (kRules[r].stream == Stream::diagnostics) diag_rules.push_back(r);
    }
  }
  if (s.kind == Replay::Kind::maintenance) {
    const std::optional<int32_t> ret = trailer_ret(out.trace);
    x.accounted = ret && *ret == sum && trace_rules == rules_in(out.trace) &&
                  diag_rules == rules_in(out.diagnostics);
  } else {
    std::vector<int> seen = rules_in(out.trace);
    x.accounted = trace_rules == seen;
  }

  for (const Part& p : parts) {
    L.push_back("process " + std::to_string(p.pid) + ":");
    L.insert(L.end(), p.lines.begin(), p.lines.end());
    if (s.kind == Replay::Kind::maintenance) {
      L.push_back(p.status == 0 ? "  returns 0: done" : "  returns -1");
    }
    add_changes(changes, p.pid, L);
    x.consulted.insert(x.consulted.end(), p.consulted.begin(), p.consulted.end());
    x.stops.insert(x.stops.end(), p.stops.begin(), p.stops.end());
    if (s.kind == Replay::Kind::access) x.walks.push_back(p.walk);
  }
  if (s.kind == Replay::Kind::maintenance) {
    L.push_back(sum == 0 ? "result: 9 and the nine summary lines of the three tables"
                         : "result: 1 and -1, the request failed (ret " + std::to_string(sum) +
                               ")");
  }
  if (!x.accounted) {
    L.push_back("note: this reading of the entries does not account for every status and "
                "message ptsim wrote here; its trace, result and diagnostics are what happened");
  }
  return x;
}

std::vector<std::string> result_labels(const Replay::Step& s, std::string_view result) {
  std::vector<std::string> out;
  const std::vector<std::string_view> lines = lines_of(result);
  if (s.kind == Replay::Kind::maintenance) {
    if (lines.empty()) return out;
    out.push_back("lines that follow");
    int32_t follow = 0;
    if (!read_block_header(lines[0], follow) || follow != kSuccessLines) {
      out.push_back("the request failed");
      return out;
    }
    for (int pid = 0; pid < NUM_PROCS; ++pid) {
      for (int level = 0; level < 3; ++level) {
        out.push_back("process " + std::to_string(pid) + " " + level_name(level) +
                      ": leaves, checksum");
      }
    }
  } else if (s.kind == Replay::Kind::access) {
    int pid = s.req.pid == -1 ? 0 : s.req.pid;
    for (const std::string_view line : lines) {
      out.push_back("process " + std::to_string(pid++) +
                    (line.starts_with("-") ? ": status (failed)" : ": status 0, pa"));
    }
  }
  return out;
}

// ---- The subcommand -------------------------------------------------------------------

namespace {

// What --help prints after the usage.
constexpr const char* kExplainHelp =
    "\n"
    "Replays REQUEST_FILE through ptsim's page tables and explains a request in\n"
    "words: its op_type and the arguments read, its va split into the indices of\n"
    "lv0, lv1 and lv2 and the page offset (in binary and hexadecimal), the\n"
    "entries each process's operation looked at, with their kind, and where it\n"
    "stopped, the rule that made it fail (for a refusal, an error or a failure\n"
    "without a message), and the entries it changed, before and after.  A request\n"
    "with pid -1 is explained process by process.\n"
    "\n"
    "LINE names the request (default: the last request of the file); --from and\n"
    "--to explain every request of a range instead.\n"
    "\n"
    "Options:\n"
    "  --json       one JSON object per request, on one line each\n"
    "  --from LINE  first line of the range\n"
    "  --to LINE    last line of the range (default: the end of the file)\n"
    "  --help       print this help\n"
    "\n"
    "Exit status: 0 explained, 2 bad usage, unreadable input or a line past the end.\n";

}  // namespace

int run_explain(const std::vector<std::string_view>& args) {
  bool json = false;
  std::optional<std::string_view> from_arg, to_arg;
  std::vector<std::string_view> operands;
  static const std::string help = std::string(kExplainUsage) + kExplainHelp;
  const CommandLine cl{"explain", help.c_str(), kExplainUsage,
                       {flag_option("--json", json), value_option("--from", from_arg),
                        value_option("--to", to_arg)}};
  const int early = scan_command_line(args, cl, operands);
  if (early >= 0) return early;
  uint64_t from = 0, to = 0;
  const auto line_option = [](const char* name, const std::optional<std::string_view>& v,
                              uint64_t& n) {
    if (!v || parse_line_number(*v, n)) return true;
    usage_error(std::string("explain: ") + name + " is not a line number (1 or more): " +
                    quoted(*v),
                kExplainUsage);
    return false;
  };
  if (!line_option("--from", from_arg, from) || !line_option("--to", to_arg, to)) {
    return kStatusTrouble;
  }
  const bool range = from_arg || to_arg;
  if (range && operands.size() == 2) {
    return usage_error("explain: give LINE or --from/--to, not both", kExplainUsage);
  }
  if (range && from == 0) from = 1;
  if (to != 0 && from > to) {
    return usage_error("explain: --from " + std::to_string(from) + " is after --to " +
                           std::to_string(to),
                       kExplainUsage);
  }
  std::string to_operand;
  if (range && to != 0) {
    to_operand = std::to_string(to);
    operands.push_back(to_operand);
  }

  // Replays the file, explaining each request in the range, or only the
  // last one seen (the LINE given, or the last of the file).
  LibraryCapture capture;
  TableValues seen{};  // the replay starts from empty tables
  std::string text;
  std::optional<std::string> last;
  uint64_t last_line = 0;
  bool stopped = false;
  OperandReplay r;
  const int bad = replay_operands(
      operands, "explain", kExplainUsage,
      [&](const Replay::Step& s) {
        const std::string trace = capture.take_trace(), diag = capture.take_diag();
        const std::string result = r.replay->take_result();
        const std::vector<SlotChange> changes = take_changes(seen);
        if (s.kind == Replay::Kind::skipped || s.kind == Replay::Kind::not_run) return;
        if (stopped) return;
        if (s.kind == Replay::Kind::refused) stopped = true;
        if (range && s.line_no < from) return;
        const Explanation x = explain_step(s, StepOutputs{trace, diag, result}, changes);
        std::string one = json ? x.json(s.line_no) + "\n" : x.text(s.line_no);
        if (range) {
          if (!text.empty() && !json) text += "\n";
          text += one;
        } else {
          last = std::move(one);
          last_line = s.line_no;
        }
      },
      r, true);
  if (bad >= 0) return bad;
  if (range) {
    if (text.empty()) {
      error("explain: no request from line " + std::to_string(from) + " of " + escaped(r.path));
      return kStatusTrouble;
    }
    return emit(text) ? kStatusOk : kStatusTrouble;
  }
  if (!last) {
    error("explain: no request " + std::string(r.last != 0 ? "up to line " + std::to_string(r.last) : "in") +
          " " + escaped(r.path));
    return kStatusTrouble;
  }
  if (r.last != 0 && last_line != r.last) {
    *last = (json ? "" : "line " + std::to_string(r.last) +
                              " holds no request; the last request before it:\n") +
            *last;
  }
  return emit(*last) ? kStatusOk : kStatusTrouble;
}

extern const Subcommand kExplainCommand{
    "explain", kExplainUsage.synopsis(), kExplainUsage,
    "say in words what a request did and which rule applied", 9, run_explain};

}  // namespace ptsim::inspect
