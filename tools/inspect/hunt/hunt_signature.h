// What hunt groups failures by: a signature that names the output that
// differs and the kind of its first differing line, never the seed or the
// numbers on that line, so that every file showing one fault has the same.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "judge/judge.h"
#include "run/runner.h"

namespace ptsim::inspect {

// The kind of a trace line, or of a diagnostics line, from its shape:
// "header", "lv2 entry", "handle_swap_in refusal number", "cur_va line",
// "req_handler ret message", ... ("other line" for a shape ptsim never
// writes).
std::string trace_line_kind(std::string_view line);
std::string diagnostics_line_kind(std::string_view line);

// The signature of one difference in detail: "status: 255 vs 1",
// "result: lv2 summary after op_type 8", "trace: handle_swap_in refusal
// number", "trace: extra other line after the end", ...: the kind of
// ptsim's line, whatever the candidate wrote in its place.
std::string difference_signature(const Difference& d);

// The signature of a trial on which the candidate failed (v.kind is
// failed): "killed by SIGSEGV", "timeout", ...
std::string failure_signature(const Verdict& v, const RunEnd& candidate);

// The op_types of a file's request lines, in increasing order, without
// repeats: what refines a signature once its file is reduced.
std::vector<int> request_op_types(const std::vector<std::string>& lines);
// "op_types 0 1 8" ("no requests" for none).
std::string op_types_text(const std::vector<int>& ops);

}  // namespace ptsim::inspect
