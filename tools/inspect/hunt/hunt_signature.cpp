// The signatures hunt groups failures by.
#include "hunt/hunt_signature.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <set>
#include <string.h>

#include "format/diagnostics.h"
#include "format/trace.h"
#include "page_table/entry.h"
#include "replay/entries.h"
#include "replay/replay.h"
#include "request/request.h"

namespace ptsim::inspect {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  // substr stops at the end of s, so a text shorter than the prefix compares unequal rather than
  // being read past its end.
  return s.substr(0, prefix.size()) == prefix;
}

// The op_type of a request line, or "" when it has none.
std::string op_type_of(std::string_view text) {
  Request q;
  std::string why;
  const ParseResult r = parse_request(text, q, why);
  // Any result but refused is taken as a request, and its op_type is used. The callers then leave
  // the op_type out of the signature when this gives "".
  if (r == ParseResult::refused) return "";
  return std::to_string(q.op_type);
}

// Kinds that several operations write: the op_type that wrote the line
// tells their faults apart.
bool shared_kind(std::string_view kind) {
  // These strings must stay equal to the kinds trace_line_kind returns. A kind renamed there alone
  // would lose its op_type in difference_signature, and faults of different operations would fall
  // into one group.
  return kind == "lv0 entry" || kind == "lv1 entry" || kind == "lv2 entry" ||
         kind == "invalid lv0 message" || kind == "invalid lv1 message" || kind == "other line";
}

// The kind of a result line, from where it lies in ptsim's blocks.
std::string result_kind(const ResultLinePlace& place) {
  if (place.request_line == 0) return "line after the last block";
  std::string kind;
  if (place.summary) {
    // A summary is told by its own flag before the block's text is searched. The phrases searched
    // for below come from the block's description, not from the result line itself.
    kind = "lv" + std::to_string(place.level) + " summary";
  } else if (place.block.find("access by process") != std::string::npos) {
    kind = "access line";
  } else if (place.block.find("the number of lines that follow") != std::string::npos) {
    kind = "block length line";
  } else if (place.block.find("status of a failed request") != std::string::npos) {
    kind = "failure line";
  } else {
    kind = "line";
  }
  const std::string op = op_type_of(place.request_text);
  return op.empty() ? kind : kind + " after op_type " + op;
}

}  // namespace

// Names a trace line by the first prefix in the table that it begins with, dropping its numbers,
// so that one fault seen at different addresses gives one signature. With "lv1 " placed before
// "lv1 attr ", an attribute change would be named "lv1 entry".
std::string trace_line_kind(std::string_view line) {
  struct Shape {
    const char* prefix;
    const char* kind;
  };
  // Longer prefixes before those they begin with.
  static const Shape kShapes[] = {
      {" --- op_type: ", "header"},
      {"report op_type ", "trailer"},
      {"lv1 attr ", "lv1 attr change"},
      {"lv2 attr ", "lv2 attr change"},
      {"lv0 ", "lv0 entry"},
      {"lv1 ", "lv1 entry"},
      {"lv2 ", "lv2 entry"},
      {"handle_swap_in:", "handle_swap_in refusal number"},
      {"do_split_hugepage:", "do_split_hugepage refusal number"},
      {"do_promote:", "do_promote refusal number"},
      {trace::kInvalidLv0, "invalid lv0 message"},
      {trace::kInvalidLv1, "invalid lv1 message"},
      {"check lv2 pte ", "check lv2 pte line"},
      {"huge page check lv1 pte ", "huge page check line"},
      {"cur_va ", "cur_va line"},
      {"access OK, pa: 0x", "access OK line"},
      {"access failed err: ", "access failed line"},
  };
  // An empty line begins with none of the prefixes, so without this test it would end up as "other
  // line".
  if (line.empty()) return "empty line before a header";
  for (const Shape& s : kShapes) {
    if (starts_with(line, s.prefix)) return s.kind;
  }
  return "other line";
}

// Works as trace_line_kind does, for the diagnostics, but gives an empty line no kind of its own:
// it is "other line".
std::string diagnostics_line_kind(std::string_view line) {
  struct Shape {
    const char* prefix;
    const char* kind;
  };
  static const Shape kShapes[] = {
      {diag::kUnsupportedPageSize, "page size message"},
      {diag::kUnsupportedSplitSize, "split size message"},
      {diag::kUnsupportedPromotionSize, "promotion size message"},
      {diag::kUnsupportedOpType, "unsupported op_type message"},
      {diag::kReqHandlerRet, "req_handler ret message"},
  };
  for (const Shape& s : kShapes) {
    if (starts_with(line, s.prefix)) return s.kind;
  }
  return "other line";
}

// Goes from the coarsest difference to the finest: the status, a missing file, a cut at the end,
// then the kind of the first differing line. Each test returns, so the later ones may rely on the
// earlier ones having failed. Line numbers and values stay out, since they vary between files that
// show one fault.
std::string difference_signature(const Difference& d) {
  const std::string name = output_name(d.output);
  if (d.output == Output::status) {
    return name + ": " + std::to_string(d.expected_status) + " vs " +
           std::to_string(d.candidate_status);
  }
  if (d.no_file) return name + ": " + no_file_words(d);
  if (d.line == 0) return name + ": candidate longer than expected";  // cut off, lines agree
  // A result line is named by its place in ptsim's blocks, not by its text, so it leaves here
  // before kind_of, which knows the trace and the diagnostics.
  if (d.output == Output::result) {
    if (!d.expected) return name + ": extra line after the end";
    return name + ": " + result_kind(d.place);
  }
  const auto kind_of = [&d](const ShownLine& l) {
    return d.output == Output::trace ? trace_line_kind(l.text) : diagnostics_line_kind(l.text);
  };
  // The kind of ptsim's line alone: what the candidate wrote in its place
  // (or that it wrote nothing) varies with the lines around it.
  if (!d.expected) {
    return name + ": extra " + (d.candidate ? kind_of(*d.candidate) : "other line") +
           " after the end";
  }
  const std::string kind = kind_of(*d.expected);
  std::string sig = name + ": " + kind;
  if (d.request_line != 0 && d.expected && shared_kind(kind)) {
    const std::string op = op_type_of(d.request_text);
    if (!op.empty()) sig += " in op_type " + op;
  }
  return sig;
}

// The verdict's reason is looked at before the way the process ended, so a candidate that exceeded
// its memory gets that signature whether it was killed or exited.
std::string failure_signature(const Verdict& v, const RunEnd& candidate) {
  if (starts_with(v.why, "the candidate changed its request file")) {
    return "changed its request file";
  }
  if (starts_with(v.why, "the candidate exceeded --memory")) return "exceeded --memory";
  switch (candidate.kind) {
    case RunEnd::signaled: {
      // sigabbrev_np gives the name without "SIG", as "SEGV" for signal 11 on Linux, and null for
      // a signal it has no name for, which is then shown by its number.
      const char* abbrev = sigabbrev_np(candidate.code);
      return abbrev != nullptr ? std::string("killed by SIG") + abbrev
                               : "killed by signal " + std::to_string(candidate.code);
    }
    case RunEnd::timed_out: return "timeout";
    case RunEnd::not_started: return "could not be started";
    case RunEnd::no_report: return "no report from the sandbox";
    case RunEnd::exited: break;
  }
  // Reached by a candidate that exited by itself: the verdict's own words are all that tells such
  // failures apart.
  return "failed: " + v.why;
}

// Gives a set, not a sequence: requests with op_types 3, 0, 3 give {0, 3}. Empty lines, comments
// and refused lines add nothing, so the result may be empty, and Hunt::load tests for that before
// it takes the first element.
std::vector<int> request_op_types(const std::vector<std::string>& lines) {
  std::vector<int> ops;
  for (const std::string& l : lines) {
    if (l.empty() || l[0] == '#') continue;
    Request q;
    std::string why;
    if (parse_request(l, q, why) == ParseResult::refused) continue;
    ops.push_back(q.op_type);
  }
  std::sort(ops.begin(), ops.end());
  ops.erase(std::unique(ops.begin(), ops.end()), ops.end());
  return ops;
}

std::string op_types_text(const std::vector<int>& ops) {
  if (ops.empty()) return "no requests";
  std::string s = "op_types";
  for (const int op : ops) s += " " + std::to_string(op);
  return s;
}

// ---- Where the tables first differ ------------------------------------------

namespace {

// One block is 512 pages of 4096 bytes, which is 0x200000. The four blocks probed thus hold 2048
// pages, one for each lv2 entry.
constexpr uint64_t kBlockBytes = 0x200000;
constexpr int kPagesPerBlock = 512;

// Request indices within one process's probes.
constexpr int kLv2Updates = 0;                 // 2048 attribute updates of lv2
// Each constant is the one before it plus that step's count: lv1 updates begin at 2048, walks at
// 2052, unmaps at 2056, the map is 2060 and the second walks begin at 2061.
constexpr int kLv1Updates = 2048;              // 4 of lv1
constexpr int kWalks = kLv1Updates + 4;        // 4 walks of 512 pages
constexpr int kUnmaps = kWalks + 4;            // 4 unmaps of one page
constexpr int kMap = kUnmaps + 4;              // 1 huge map making lv0 valid
constexpr int kWalksAgain = kMap + 1;          // 4 walks of 511 pages
// The steps end at 2065. The decoder finds a request by its position alone, so a step added to
// probe_requests must also be added here, in the same place.
static_assert(kWalksAgain + 4 == kProbeRequestsPerProcess);

// The page of each block the unmaps take, and the first page walked again.
int spare_page(ProbeSet set) { return set == ProbeSet::a ? kPagesPerBlock - 1 : 0; }
// The second walk covers the 511 pages left beside the unmapped one: set a unmaps page 511 and
// walks 0 to 510, the other set unmaps page 0 and walks 1 to 511.
int first_again(ProbeSet set) { return set == ProbeSet::a ? 0 : 1; }

// Formats that name fewer numbers than are passed are fine: printf's functions ignore arguments
// left over.
void add_line(std::string& out, const char* format, int pid, uint64_t a, uint64_t b = 0) {
  char buf[96];
  std::snprintf(buf, sizeof buf, format, pid, static_cast<unsigned long long>(a),
                static_cast<unsigned long long>(b));
  out += buf;
}

// A hexadecimal number at the start of text, up to a blank or the end.
bool hex_at(std::string_view text, uint64_t& v) {
  // The whole word must be a number: "1f3 x" gives 0x1f3, while "1f3x", an empty text, a leading
  // blank or more than 64 bits fail. from_chars takes no "0x", so the prefix a caller strips must
  // include it.
  const size_t end = std::min(text.find(' '), text.size());
  if (end == 0) return false;
  const auto r = std::from_chars(text.data(), text.data() + end, v, 16);
  return r.ec == std::errc() && r.ptr == text.data() + end;
}

// The pages of one walk's check lines: the first page is the access's own,
// its cur_va line follows its walk; every later page's comes before it.
struct WalkReader {
  // Counted from address 0, not from the start of the block, so it serves directly as the lv2
  // index.
  uint64_t page;
  bool first_cur_va = true;
  explicit WalkReader(uint64_t va) : page(va >> 12) {}
  // Takes one line; false when it is a cur_va line that is not a number.
  bool cur_va(std::string_view rest) {
    uint64_t va = 0;
    if (!hex_at(rest, va)) return false;
    // For a walk from 0, the first cur_va line leaves page at 0, which was set from the start
    // address. The next one, 1000, moves it to 1 before that page's check line is read.
    if (!first_cur_va) page = va >> 12;
    first_cur_va = false;
    return true;
  }
};

// Lays the three levels out in one array: slot 0 is lv0, slots 1 to 4 are lv1, slots 5 to 2052 are
// lv2. entry_differences undoes this mapping and must change with it.
int slot_of(int level, int index) { return level == 0 ? 0 : level == 1 ? 1 + index : 5 + index; }

// Takes the upper bits of slot's entry from v, the first time any line
// shows them: the flag byte comes from the attribute updates alone.
void learn_upper(ProbedProcess& pp, int slot, uint64_t v) {
  // The first sight counts because later probes change the tables themselves. The flag byte must
  // already be in raw: the attribute step assigns the whole value and would wipe upper bits
  // learned before it.
  if (pp.upper_known[slot]) return;
  pp.raw[slot] |= v & ~0xffull;
  pp.upper_known[slot] = true;
}

}  // namespace

// Writes 2065 requests for each of three processes, in the order of the index constants above. The
// attribute updates come first because the decoder takes the lv1 and lv2 flag bytes from them.
std::string probe_requests(ProbeSet set) {
  std::string out;
  out.reserve(3 * kProbeRequestsPerProcess * 28);
  for (int p = 0; p < 3; ++p) {
    for (uint64_t j = 0; j < 2048; ++j) add_line(out, "%d 2 1000 %llx 0 0 0 0\n", p, j << 12);
    for (uint64_t b = 0; b < 4; ++b) add_line(out, "%d 2 200000 %llx 0 0 0 0\n", p, b * kBlockBytes);
    for (uint64_t b = 0; b < 4; ++b) {
      // The length leaves out the first page: 511 << 12 is 0x1ff000 and makes a walk of 512 pages.
      add_line(out, "%d 10 %llx %llx 0 0 0 0\n", p, (kPagesPerBlock - 1) << 12, b * kBlockBytes);
    }
    for (uint64_t b = 0; b < 4; ++b) {
      // For block 1, set a unmaps the page at 0x3ff000 and the other set the one at 0x200000.
      add_line(out, "%d 3 1000 %llx\n", p,
               b * kBlockBytes + (static_cast<uint64_t>(spare_page(set)) << 12));
    }
    add_line(out, "%d 0 200000 0 0 0 0 0 0\n", p, 0);
    for (uint64_t b = 0; b < 4; ++b) {
      add_line(out, "%d 10 %llx %llx 0 0 0 0\n", p, (kPagesPerBlock - 2) << 12,
               b * kBlockBytes + (static_cast<uint64_t>(first_again(set)) << 12));
    }
  }
  return out;
}

// Reads the tables back from the trace of a file that ends with the probes. False means the trace
// lacks a line the probes need or holds a malformed one, and out may then be partly filled.
bool decode_probe_trace(std::string_view trace, ProbeSet set, ProbedTables& out) {
  const std::vector<std::string_view> lines = lines_of(trace);
  std::vector<size_t> headers;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (starts_with(lines[i], trace::kHeader)) headers.push_back(i);
  }
  const size_t total = 3 * kProbeRequestsPerProcess;
  if (headers.size() < total) return false;
  // Counted from the end, so the requests ahead of the probes need not be known: with 6200 headers
  // and 6195 probes, the probes begin at header 5.
  const size_t first = headers.size() - total;
  out = ProbedTables{};
  const auto rest_of = [](std::string_view line, std::string_view prefix) {
    return starts_with(line, prefix) ? std::optional(line.substr(prefix.size())) : std::nullopt;
  };
  for (int p = 0; p < 3; ++p) {
    ProbedProcess& pp = out.process[p];
    bool lv0_read = false;
    for (int r = 0; r < kProbeRequestsPerProcess; ++r) {
      const size_t h = first + static_cast<size_t>(p * kProbeRequestsPerProcess + r);
      const size_t from = headers[h] + 1;
      // A request's lines run up to the next header, and those of the last one to the end of the
      // trace.
      const size_t to = h + 1 < headers.size() ? headers[h + 1] : lines.size();
      if (r < kWalks) {
        const bool lv2 = r < kLv1Updates;
        const int slot = lv2 ? slot_of(2, r - kLv2Updates) : slot_of(1, r - kLv1Updates);
        bool found = false;
        for (size_t k = from; k < to && !found; ++k) {
          const auto rest = rest_of(lines[k], lv2 ? trace::kLv2Attr : trace::kLv1Attr);
          if (!rest) continue;
          uint64_t old = 0;
          // The attribute line shows a flag byte, so a larger number means the line is not in the
          // expected form.
          if (!hex_at(*rest, old) || old > 0xff) return false;
          pp.raw[slot] = old;
          found = true;
        }
        if (!found) return false;
      } else if (r < kUnmaps || r >= kWalksAgain) {
        // Both rounds of walks are read alike. The second can supply the upper bits of pages the
        // first did not show. A page neither shows is no failure here: its upper bits stay
        // unknown.
        const bool again = r >= kWalksAgain;
        const int b = again ? r - kWalksAgain : r - kWalks;
        const uint64_t start = static_cast<uint64_t>(b) * kBlockBytes +
                               (again ? static_cast<uint64_t>(first_again(set)) << 12 : 0);
        WalkReader walk(start);
        for (size_t k = from; k < to; ++k) {
          const std::string_view line = lines[k];
          uint64_t v = 0;
          if (const auto rest = rest_of(line, trace::kCurVa)) {
            if (!walk.cur_va(*rest)) return false;
          } else if (const auto check = rest_of(line, trace::kCheckLv2)) {
            if (!hex_at(*check, v)) return false;
            const uint64_t page = walk.page;
            // The page comes from the trace, which a candidate may have written with any number.
            // Without this test, a page beyond 2047 would index past the end of the slots.
            if (page / kPagesPerBlock != static_cast<uint64_t>(b)) return false;
            learn_upper(pp, slot_of(2, static_cast<int>(page)), v);
          } else if (const auto lv1 = rest_of(line, trace::kLv1); lv1 && !again) {
            // The second round is kept out of this branch: by then the huge map at address 0 has
            // run, and lv1 may no longer be as the file left it.
            if (!hex_at(*lv1, v)) return false;
            learn_upper(pp, slot_of(1, b), v);
          }
        }
      } else if (r < kMap) {
        const int b = r - kUnmaps;
        bool lv0 = false, lv1 = false;
        for (size_t k = from; k < to; ++k) {
          const std::string_view line = lines[k];
          uint64_t v = 0;
          if (const auto rest = rest_of(line, trace::kLv0); rest && !lv0) {
            if (!hex_at(*rest, v)) return false;
            // No attribute update covers lv0, so its whole value, flag byte included, comes from
            // the process's first unmap, ahead of the huge map. The later unmaps must still show
            // the line but do not replace the value.
            if (!lv0_read) pp.raw[0] = v, pp.upper_known[0] = true, lv0_read = true;
            lv0 = true;
          } else if (const auto rest1 = rest_of(line, trace::kLv1); rest1 && !lv1) {
            if (!hex_at(*rest1, v)) return false;
            learn_upper(pp, slot_of(1, b), v);
            lv1 = true;
          }
        }
        if (!lv0 || !lv1) return false;
      }
    }
  }
  return true;
}

std::vector<EntryDifference> entry_differences(const ProbedTables& ptsim,
                                               const ProbedTables& candidate) {
  std::vector<EntryDifference> out;
  for (int p = 0; p < 3; ++p) {
    const ProbedProcess &a = ptsim.process[p], &c = candidate.process[p];
    for (int slot = 0; slot < kProbedSlots; ++slot) {
      // Upper bits count when both sides showed them, otherwise the flag bytes alone are compared.
      // An entry seen in full on one side and by its flag byte 07 on the other is equal if the
      // full one also ends in 07.
      const bool known = a.upper_known[slot] && c.upper_known[slot];
      const uint64_t mask = known ? ~0ull : 0xffull;
      if (((a.raw[slot] ^ c.raw[slot]) & mask) == 0) continue;
      EntryDifference d;
      d.pid = p;
      d.level = slot == 0 ? 0 : slot < 5 ? 1 : 2;
      d.index = slot == 0 ? 0 : slot < 5 ? slot - 1 : slot - 5;
      // The raw values are stored unmasked, so whoever reads the upper bits must look at
      // upper_known first.
      d.ptsim = a.raw[slot];
      d.candidate = c.raw[slot];
      d.upper_known = known;
      out.push_back(d);
    }
  }
  return out;
}

// The short words go into trigger signatures, which are saved as group keys. Changing them would
// keep a later hunt from matching the groups saved under the old ones.
std::string entry_class(int level, uint64_t raw, bool long_form) {
  if (raw == 0) return "empty";
  switch (kind_of(level, raw)) {
    case EntryKind::table: return "table";
    case EntryKind::leaf_2m: return long_form ? "huge page" : "huge";
    case EntryKind::leaf_4k: return long_form ? "4 KiB page" : "4 KiB";
    case EntryKind::swapped:
      if (level == 1) return long_form ? "swapped huge page" : "swapped huge";
      if (level == 2) return long_form ? "swapped 4 KiB page" : "swapped 4 KiB";
      return "other";
    case EntryKind::other: break;
  }
  return "other";
}

namespace {

// The fields in which two entries differ: flag letters in vrwxugad order,
// "frame", "other bits".
std::vector<std::string> differing_fields(const EntryDifference& d) {
  static const char kLetters[] = "vrwxugad";
  std::vector<std::string> out;
  // A set bit marks a difference, bit 0 being v and bit 7 being d: 0x82 gives "r" and "d".
  const uint64_t x = d.ptsim ^ d.candidate;
  for (int b = 0; b < 8; ++b) {
    if ((x >> b) & 1) out.emplace_back(1, kLetters[b]);
  }
  if (d.upper_known && (x & PTE_PPN_MASK) != 0) out.emplace_back("frame");
  if (d.upper_known && (x & ~PTE_PPN_MASK & ~0xffull) != 0) out.emplace_back("other bits");
  return out;
}

std::string joined(const std::vector<std::string>& parts, const char* between) {
  std::string s;
  for (size_t i = 0; i < parts.size(); ++i) s += (i != 0 ? between : "") + parts[i];
  return s;
}

}  // namespace

// Leaves out the process, the index and the values, so that one fault at different addresses has
// one signature. A change of class, as in "lv2 4 KiB->empty", hides the single fields; with equal
// classes and only bit 6 differing it is "lv2 differs in a".
std::string entry_difference_signature(const EntryDifference& d) {
  const std::string level = "lv" + std::to_string(d.level);
  const std::string a = entry_class(d.level, d.ptsim), c = entry_class(d.level, d.candidate);
  if (a != c) return level + " " + a + "->" + c;
  return level + " differs in " + joined(differing_fields(d), ", ");
}

namespace {

// The signatures of the entries, each once.
std::set<std::string> difference_set(const std::vector<EntryDifference>& entries) {
  // The set also sorts, so the joined signature does not depend on the order or the number of
  // entries that differ alike.
  std::set<std::string> out;
  for (const EntryDifference& d : entries) out.insert(entry_difference_signature(d));
  return out;
}

}  // namespace

std::string trigger_signature(int op_type, const std::vector<EntryDifference>& diffs) {
  const std::set<std::string> parts = difference_set(diffs);
  return "after op_type " + std::to_string(op_type) + ": " +
         joined(std::vector<std::string>(parts.begin(), parts.end()), "; ");
}

std::string entry_difference_text(const EntryDifference& d) {
  const auto value = [&d](uint64_t raw) {
    return d.upper_known ? hex_of(raw) : "flag byte " + hex_of(raw & 0xff);
  };
  std::vector<std::string> notes;
  const uint64_t x = d.ptsim ^ d.candidate;
  static const char kLetters[] = "vrwxugad";
  for (int b = 0; b < 8; ++b) {
    if (((x >> b) & 1) == 0) continue;
    // The notes tell the candidate's side: where bit 7 differs and the candidate has it 0, the
    // note is "d clear".
    const bool set = (d.candidate >> b) & 1;
    if (b == 0) {
      notes.emplace_back(set ? "still valid" : "not valid");
    } else {
      notes.push_back(std::string(1, kLetters[b]) + (set ? " set" : " clear"));
    }
  }
  if (d.upper_known && (x & PTE_PPN_MASK) != 0) {
    notes.push_back("frame " + hex_of(PageTableEntry{d.candidate}.ppn()) + ", not " +
                    hex_of(PageTableEntry{d.ptsim}.ppn()));
  }
  if (d.upper_known && (x & ~PTE_PPN_MASK & ~0xffull) != 0) notes.emplace_back("other bits");
  std::string s = "process " + std::to_string(d.pid) + " lv" + std::to_string(d.level) + "[" +
                  std::to_string(d.index) + "]: ptsim " + value(d.ptsim) + " (" +
                  entry_class(d.level, d.ptsim, true) + "), yours " + value(d.candidate) + " (" +
                  entry_class(d.level, d.candidate, true);
  for (const std::string& n : notes) s += ", " + n;
  return s + ")";
}

// Gives the number of the first request after which the tables differ, counted from 1, or 0 with
// the reason in why. Element k of each set is the run of the first k requests followed by the
// probes, and element 0 is the probes alone.
size_t find_trigger(const std::vector<ProbeRun> (&runs)[2], std::string& why) {
  // Both sets must hold at least element 0: an empty first one would make this subtraction wrap
  // around.
  const size_t n = runs[0].size() - 1;
  for (const std::vector<ProbeRun>& set : runs) {
    // The comma sets why and then returns 0; the returns below work the same way.
    if (set.size() != n + 1) return why = "the probe sets ran on different files", 0;
    for (const ProbeRun& r : set) {
      if (!r.ran) return why = "not every probe file ran (time ran out)", 0;
    }
    if (!set[0].ptsim || !set[0].candidate) {
      return why = "the candidate's trace of the probes alone does not show its entries", 0;
    }
    // If fresh tables already differ, a difference found later could not be laid to a request of
    // the file.
    if (!set[0].entries.empty()) {
      return why = "the probes alone, on fresh tables, show the tables differ", 0;
    }
  }
  size_t first[2] = {0, 0};
  for (size_t set = 0; set < 2; ++set) {
    for (size_t k = 1; k <= n && first[set] == 0; ++k) {
      const ProbeRun& r = runs[set][k];
      if (!r.ptsim) continue;  // ptsim stopped before the probes
      // A gap before the first difference might hide an earlier one, so the search gives up. Gaps
      // after it do not matter, since the loop has ended by then.
      if (!r.candidate) {
        return why = "the candidate's trace of the probes after request " + std::to_string(k) +
                     " does not show its entries", 0;
      }
      if (!r.entries.empty()) first[set] = k;
    }
  }
  if (first[0] == 0 && first[1] == 0) return why = "the tables agree after every request", 0;
  // This also covers a difference that one set alone saw, whose counterpart is still 0.
  if (first[0] != first[1]) {
    return why = "the two probe sets disagree on where the tables first differ", 0;
  }
  const size_t k = first[0];
  // Signatures are compared, not entries, so the sets may differ in indices or values as long as
  // the kinds of difference are the same.
  if (difference_set(runs[0][k].entries) != difference_set(runs[1][k].entries)) {
    return why = "the two probe sets disagree on which entries differ", 0;
  }
  why.clear();
  return k;
}

}  // namespace ptsim::inspect
