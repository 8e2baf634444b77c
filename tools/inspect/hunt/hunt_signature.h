// What hunt groups failures by: a signature that names the output that
// differs and the kind of its first differing line, never the seed or the
// numbers on that line, so that every file showing one fault has the same.
#pragma once

#include <cstdint>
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

// ---- Where the tables first differ ------------------------------------------

// Entries per process as the probes show them: lv0, then lv1, then lv2.
inline constexpr int kProbedSlots = 1 + 4 + 2048;
// Requests the probes append for each process.
inline constexpr int kProbeRequestsPerProcess = 2048 + 4 + 4 + 4 + 1 + 4;

// The two probe sets: each reveals every entry of the three processes when
// lv0 is valid; when it is not, each loses the upper bits (all but the flag
// byte) of one lv2 entry per block, set A the last of each block, set B the
// first.
enum class ProbeSet { a, b };

// The probe requests, one a line, each ending with a line feed: per process,
// an attribute update of every lv2 entry and then of every lv1 entry (the
// trace prints each old flag byte, and the updates leave every entry valid
// with r, w, x clear, so lv1 entries become table pointers), an access
// walking each block (every lv0, lv1 and lv2 value's upper bits), an unmap
// of one page per block (lv0 and lv1 as they are, even with lv0 invalid), a
// huge map that makes lv0 valid, and an access walking the other 511 pages of
// each block again.  All of it defined input.
std::string probe_requests(ProbeSet set);

// One process's entries decoded from a probe trace.
struct ProbedProcess {
  uint64_t raw[kProbedSlots] = {};
  bool upper_known[kProbedSlots] = {};  // bits 8-63 read; the flag byte always is
};
struct ProbedTables {
  ProbedProcess process[3];
};

// Decodes the trace of a run that ended with probe_requests(set): the last
// requests of the trace are the probes.  False when the trace does not hold
// them as ptsim writes their lines (too few requests, a line missing or not
// a number).
bool decode_probe_trace(std::string_view trace, ProbeSet set, ProbedTables& out);

// One entry that differs between ptsim's tables and the candidate's.
struct EntryDifference {
  int pid = 0, level = 0, index = 0;
  uint64_t ptsim = 0, candidate = 0;
  bool upper_known = true;  // both sides' upper bits were read
};

// The entries in which the two decodings differ, by process, level, index:
// the flag byte always, the upper bits where both sides read them.
std::vector<EntryDifference> entry_differences(const ProbedTables& ptsim,
                                               const ProbedTables& candidate);

// An entry's class: "empty", "table", "huge", "swapped huge", "4 KiB",
// "swapped 4 KiB" or "other"; the long form names a page ("huge page").
std::string entry_class(int level, uint64_t raw, bool long_form = false);

// "lv1 huge->swapped huge" when the classes differ, otherwise "lv2 differs
// in w, frame" (flag letters, frame, other bits).
std::string entry_difference_signature(const EntryDifference& d);

// The group key of a trigger: "after op_type 8: " and the sorted set of the
// differing entries' signatures, joined by "; ".
std::string trigger_signature(int op_type, const std::vector<EntryDifference>& diffs);

// "process 2 lv1[2]: ptsim 0x11606c84 (swapped huge page), yours 0x11606c85
// (huge page, still valid)".
std::string entry_difference_text(const EntryDifference& d);

// What one probe run showed: whether each side's probes could be read, and
// the entries in which they differ.
struct ProbeRun {
  bool ran = false, ptsim = false, candidate = false;
  std::vector<EntryDifference> entries;
};

// The trigger of a file of n request lines: runs[set][k] is the run of its
// first k request lines followed by probe set `set` (a, b), k = 0 ... n.  The
// smallest k >= 1 after which set a's probes show the tables differ, searched
// from 1 up (tables can differ after k and agree again after k + 1); 0 with
// why set when none is named: a run missing, either side's probes unreadable
// (ptsim's alone unreadable means that it stopped before them: skipped),
// the probes alone (k = 0) differing, no k differing, or set b naming
// another k or other entries.
size_t find_trigger(const std::vector<ProbeRun> (&runs)[2], std::string& why);

}  // namespace ptsim::inspect
