// hunt's signatures: the output that differs and the kind of ptsim's line
// there, never the numbers on it, so that files of one fault agree.
#include "hunt/hunt_signature.h"

#include <gtest/gtest.h>

#include <csignal>

namespace ptsim::inspect {
namespace {

ShownLine shown(const std::string& text) {
  ShownLine l;
  l.no = 7;
  l.text = text;
  l.length = text.size();
  return l;
}

// A difference in the trace or diagnostics at ptsim's line `expected`
// (absent: past its end), the candidate's line `candidate`, written during
// request `request`.
Difference line_difference(Output o, std::optional<std::string> expected,
                           std::optional<std::string> candidate, const std::string& request) {
  Difference d;
  d.output = o;
  d.line = 7;
  if (expected) d.expected = shown(*expected);
  if (candidate) d.candidate = shown(*candidate);
  if (!request.empty()) {
    d.request_line = 3;
    d.request_text = request;
  }
  return d;
}

TEST(HuntSignature, TraceAndDiagnosticsLines) {
  struct Case {
    Output output;
    std::optional<std::string> expected, candidate;
    std::string request, signature;
  };
  const Case cases[] = {
      // The refusal's number in the wrong base, whatever its value.
      {Output::trace, "handle_swap_in:146 ERROR.", "handle_swap_in:326 ERROR.",
       "-1 1 200000 200000", "trace: handle_swap_in refusal number"},
      {Output::trace, "handle_swap_in:342 ERROR.", std::nullopt, "0 1 1000 0",
       "trace: handle_swap_in refusal number"},
      {Output::trace, "do_promote:442 ERROR.1536", "do_promote:442 ERROR.600", "0 9 200000 1",
       "trace: do_promote refusal number"},
      {Output::trace, "report op_type 3 ret ffffffff", "report op_type 3 ret -1", "0 3 1000 0",
       "trace: trailer"},
      {Output::trace, " --- op_type: 16", " --- op_type: 10", "0 16", "trace: header"},
      {Output::trace, "", "lv0 1", "0 0 1000 0 3000 1 1 0 0",
       "trace: empty line before a header"},
      // An entry line: the operation that wrote it tells faults apart.
      {Output::trace, "lv2 c07", "lv2 c47", "0 0 1000 0 3000 1 1 0 0",
       "trace: lv2 entry in op_type 0"},
      {Output::trace, "lv1 attr 7 --> 3", "lv1 attr 7 --> 7", "1 2 200000 0 1 0 0 0",
       "trace: lv1 attr change"},
      {Output::trace, "ERROR: invalid lv1 at va: 1ff6f8", "ERROR: invalid lv1 at va: 1ff000",
       "0 10 8 1ff6f8 1 0 0 0", "trace: invalid lv1 message in op_type 10"},
      {Output::trace, "check lv2 pte 3ffffffffffc13 err 0", "x", "0 10 1 0 1 0 0 0",
       "trace: check lv2 pte line"},
      {Output::trace, "huge page check lv1 pte 1f err 0", "", "0 10 1 0 1 0 0 0",
       "trace: huge page check line"},
      {Output::trace, "cur_va 1000", "cur_va 4096", "0 10 1 1000 1 0 0 0", "trace: cur_va line"},
      {Output::trace, "access OK, pa: 0x5abc", "access OK, pa: 0x5abd", "0 10 4 1abc 1 0 0 0",
       "trace: access OK line"},
      {Output::trace, "access failed err: -4", "access failed err: fffffffc",
       "0 10 4 0 0 1 0 0", "trace: access failed line"},
      // Past ptsim's end: the kind of the candidate's line.
      {Output::trace, std::nullopt, "done", "", "trace: extra other line after the end"},
      {Output::trace, std::nullopt, "lv2 5", "", "trace: extra lv2 entry after the end"},
      {Output::diagnostics, "ERROR: req_handler ret: ffffffff", "ERROR: req_handler ret: -1",
       "0 16", "diagnostics: req_handler ret message"},
      {Output::diagnostics, "ERROR: unsupported op_type: ffffff01", std::nullopt, "0 -255",
       "diagnostics: unsupported op_type message"},
      {Output::diagnostics, "ERROR: unsupported page size: 0", "ERROR: unsupported page size: 1",
       "0 3 1 0", "diagnostics: page size message"},
      {Output::diagnostics, "ERROR: unsupported split size: 200000", "", "0 6 200000 0",
       "diagnostics: split size message"},
      {Output::diagnostics, "ERROR: unsupported promotion size: 1000", "", "0 8 1000 0 1",
       "diagnostics: promotion size message"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(difference_signature(line_difference(c.output, c.expected, c.candidate, c.request)),
              c.signature)
        << (c.expected ? *c.expected : "(past the end)");
  }
}

TEST(HuntSignature, ResultLines) {
  Difference d;
  d.output = Output::result;
  d.line = 11;
  d.expected = shown("1 0x2886");
  d.candidate = shown("1 0x2806");
  d.place.request_line = 4;
  d.place.request_text = "0 8 200000 0 1";
  d.place.block = "block line 9 of 10: process 2 lv2 summary (leaf count, checksum)";
  d.place.summary = true;
  d.place.pid = 2;
  d.place.level = 2;
  EXPECT_EQ(difference_signature(d), "result: lv2 summary after op_type 8");
  // Another process, the same fault.
  d.place.pid = 0;
  EXPECT_EQ(difference_signature(d), "result: lv2 summary after op_type 8");
  d.place.summary = false;
  d.place.request_text = "-1 10 6 7fdd32 1 0 0 0";
  d.place.block = "block line 3 of 3: access by process 2";
  EXPECT_EQ(difference_signature(d), "result: access line after op_type 10");
  d.candidate.reset();  // the candidate's file ends there
  EXPECT_EQ(difference_signature(d), "result: access line after op_type 10");
  d.place.request_text = "0 3 1000 1000";
  d.place.block = "block line 1: the number of lines that follow (9 after success, 1 after failure)";
  EXPECT_EQ(difference_signature(d), "result: block length line after op_type 3");
  d.place.block = "block line 2 of 2: the status of a failed request";
  EXPECT_EQ(difference_signature(d), "result: failure line after op_type 3");
  d.place = ResultLinePlace{};
  d.place.block = "a line after the last block (the last request is line 4)";
  EXPECT_EQ(difference_signature(d), "result: line after the last block");
  d.expected.reset();
  d.candidate = shown("9");
  EXPECT_EQ(difference_signature(d), "result: extra line after the end");

  Difference none;
  none.output = Output::result;
  none.no_file = true;
  EXPECT_EQ(difference_signature(none), "result: no result file");
  Difference cut;
  cut.output = Output::trace;
  cut.cut_at = 70000;
  EXPECT_EQ(difference_signature(cut), "trace: candidate longer than expected");
}

TEST(HuntSignature, StatusAndFailures) {
  Difference d;
  d.output = Output::status;
  d.expected_status = 255;
  d.candidate_status = 1;
  EXPECT_EQ(difference_signature(d), "status: 255 vs 1");

  Verdict v;
  v.kind = Verdict::failed;
  EXPECT_EQ(failure_signature(v, RunEnd{RunEnd::signaled, SIGSEGV}), "killed by SIGSEGV");
  EXPECT_EQ(failure_signature(v, RunEnd{RunEnd::timed_out, 0}), "timeout");
  EXPECT_EQ(failure_signature(v, RunEnd{RunEnd::not_started, 2}), "could not be started");
  v.why = "the candidate changed its request file";
  EXPECT_EQ(failure_signature(v, RunEnd{RunEnd::exited, 0}), "changed its request file");
  v.why = "the candidate exceeded --memory 2048 MiB (1900 MiB resident at its peak), then ...";
  EXPECT_EQ(failure_signature(v, RunEnd{RunEnd::signaled, SIGABRT}), "exceeded --memory");
}

TEST(HuntSignature, OpTypesOfAReducedFile) {
  const std::vector<std::string> lines = {"# a comment", "-1 1 200000 200000",
                                          "1 0 200000 200000 9800000 0 0 0 0", "",
                                          "0\t01 1000 0", "0 16"};
  EXPECT_EQ(request_op_types(lines), (std::vector<int>{0, 1, 16}));
  EXPECT_EQ(op_types_text(request_op_types(lines)), "op_types 0 1 16");
  EXPECT_EQ(op_types_text({}), "no requests");
}

}  // namespace
}  // namespace ptsim::inspect
