// The signatures hunt groups failures by.
#include "hunt/hunt_signature.h"

#include <algorithm>
#include <cstring>
#include <string.h>

#include "format/diagnostics.h"
#include "format/trace.h"
#include "request/request.h"

namespace ptsim::inspect {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// The op_type of a request line, or "" when it has none.
std::string op_type_of(std::string_view text) {
  Request q;
  std::string why;
  const ParseResult r = parse_request(text, q, why);
  if (r == ParseResult::refused) return "";
  return std::to_string(q.op_type);
}

// Kinds that several operations write: the op_type that wrote the line
// tells their faults apart.
bool shared_kind(std::string_view kind) {
  return kind == "lv0 entry" || kind == "lv1 entry" || kind == "lv2 entry" ||
         kind == "invalid lv0 message" || kind == "invalid lv1 message" || kind == "other line";
}

// The kind of a result line, from where it lies in ptsim's blocks.
std::string result_kind(const ResultLinePlace& place) {
  if (place.request_line == 0) return "line after the last block";
  std::string kind;
  if (place.summary) {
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
  if (line.empty()) return "empty line before a header";
  for (const Shape& s : kShapes) {
    if (starts_with(line, s.prefix)) return s.kind;
  }
  return "other line";
}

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

std::string difference_signature(const Difference& d) {
  const std::string name = output_name(d.output);
  if (d.output == Output::status) {
    return name + ": " + std::to_string(d.expected_status) + " vs " +
           std::to_string(d.candidate_status);
  }
  if (d.no_file) return name + ": " + no_file_words(d);
  if (d.line == 0) return name + ": candidate longer than expected";  // cut off, lines agree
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

std::string failure_signature(const Verdict& v, const RunEnd& candidate) {
  if (starts_with(v.why, "the candidate changed its request file")) {
    return "changed its request file";
  }
  if (starts_with(v.why, "the candidate exceeded --memory")) return "exceeded --memory";
  switch (candidate.kind) {
    case RunEnd::signaled: {
      const char* abbrev = sigabbrev_np(candidate.code);
      return abbrev != nullptr ? std::string("killed by SIG") + abbrev
                               : "killed by signal " + std::to_string(candidate.code);
    }
    case RunEnd::timed_out: return "timeout";
    case RunEnd::not_started: return "could not be started";
    case RunEnd::no_report: return "no report from the sandbox";
    case RunEnd::exited: break;
  }
  return "failed: " + v.why;
}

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

}  // namespace ptsim::inspect
