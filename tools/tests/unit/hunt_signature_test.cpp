// hunt's signatures: the output that differs and the kind of ptsim's line
// there, never the numbers on it, so that files of one fault agree.
#include "hunt/hunt_signature.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <csignal>

#include "base/inspect.h"
#include "base/undefined.h"
#include "gen/gen.h"
#include "replay/entries.h"
#include "replay/replay.h"

namespace ptsim::inspect {
namespace {

// Builds one side of a difference. The line number is a fixed 7 for both sides, and no expected
// signature contains it.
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
  // An absent side stays unset rather than becoming an empty line: an empty line is a real line
  // with a signature of its own, as the empty line before a header shows.
  if (expected) d.expected = shown(*expected);
  if (candidate) d.candidate = shown(*candidate);
  // Without a request the request fields keep their defaults, as in the rows past ptsim's end.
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
  // Each row pairs ptsim's line with a candidate's and the request being run. The signature
  // follows ptsim's line, even where the candidate has none. In the first row 326 is 0x146 written
  // in decimal, and in the do_promote row 1536 is 0x600; neither value reaches the signature.
  // Where an op_type is named, it is the request's second field: "0 10 8 1ff6f8 1 0 0 0" gives
  // op_type 10. Only when ptsim's line is absent does the candidate's decide, and the signature
  // then says "extra".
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

// One Difference is changed step by step, so the order of the statements matters: a field that is
// not reassigned carries over into the next check.
TEST(HuntSignature, ResultLines) {
  Difference d;
  d.output = Output::result;
  d.line = 11;
  d.expected = shown("1 0x2886");
  d.candidate = shown("1 0x2806");
  // The op_type of a result signature comes from this request, again its second field: 8 here,
  // with the leading 0 ignored.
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
  // With the summary flag off, the kind of line follows the block text. The pid and level set
  // earlier are still there but must not show up in the signature.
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
  // A fresh place also drops the request, so the signature for a line after the last block has no
  // "after op_type" part.
  d.place = ResultLinePlace{};
  d.place.block = "a line after the last block (the last request is line 4)";
  EXPECT_EQ(difference_signature(d), "result: line after the last block");
  // The place still describes a line after the last block, but a missing expected line takes
  // precedence and gives the "extra line" signature.
  d.expected.reset();
  d.candidate = shown("9");
  EXPECT_EQ(difference_signature(d), "result: extra line after the end");

  Difference none;
  none.output = Output::result;
  // Neither side has a line here; the flag alone decides the signature.
  none.no_file = true;
  EXPECT_EQ(difference_signature(none), "result: no result file");
  Difference cut;
  cut.output = Output::trace;
  // The position of the cut stays out of the signature, so candidates cut at different lengths
  // still agree.
  cut.cut_at = 70000;
  EXPECT_EQ(difference_signature(cut), "trace: candidate longer than expected");
}

// Exit statuses are the exception to leaving numbers out: both values, expected first, are part of
// the signature. Failures are named from the verdict's reason where it is a known one, otherwise
// from how the run ended.
TEST(HuntSignature, StatusAndFailures) {
  Difference d;
  d.output = Output::status;
  d.expected_status = 255;
  d.candidate_status = 1;
  EXPECT_EQ(difference_signature(d), "status: 255 vs 1");

  Verdict v;
  v.kind = Verdict::failed;
  // No reason has been set on the verdict yet, so this check and the next two depend on the RunEnd
  // alone.
  EXPECT_EQ(failure_signature(v, RunEnd{RunEnd::signaled, SIGSEGV}), "killed by SIGSEGV");
  EXPECT_EQ(failure_signature(v, RunEnd{RunEnd::timed_out, 0}), "timeout");
  EXPECT_EQ(failure_signature(v, RunEnd{RunEnd::not_started, 2}), "could not be started");
  // The reason outranks the run's end: this run exited with 0, which by itself would tell nothing
  // of the failure.
  v.why = "the candidate changed its request file";
  EXPECT_EQ(failure_signature(v, RunEnd{RunEnd::exited, 0}), "changed its request file");
  // Here too the reason wins, or the signature would be the SIGABRT that ended the run. The limit
  // and the peak are dropped, so runs with other amounts of memory agree.
  v.why = "the candidate exceeded --memory 2048 MiB (1900 MiB resident at its peak), then ...";
  EXPECT_EQ(failure_signature(v, RunEnd{RunEnd::signaled, SIGABRT}), "exceeded --memory");
}

TEST(HuntSignature, OpTypesOfAReducedFile) {
  const std::vector<std::string> lines = {"# a comment", "-1 1 200000 200000",
                                          "1 0 200000 200000 9800000 0 0 0 0", "",
                                          "0\t01 1000 0", "0 16"};
  // Comment and empty lines are skipped and the second field of each other line is read: 1, 0, 1,
  // 16. The result is sorted with duplicates removed. The tab and the leading zero in "0\t01 1000
  // 0" make no difference, so that line counts as op_type 1 again.
  EXPECT_EQ(request_op_types(lines), (std::vector<int>{0, 1, 16}));
  EXPECT_EQ(op_types_text(request_op_types(lines)), "op_types 0 1 16");
  // An empty list gets wording of its own instead of a bare "op_types".
  EXPECT_EQ(op_types_text({}), "no requests");
}

// ---- Where the tables first differ ------------------------------------------

// An unnamed file holding text, at its start.
int file_of(const std::string& text) {
  const int fd = ::memfd_create("hunt-test", MFD_CLOEXEC);
  EXPECT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// Replays text through the library, to its end.
void replay_all(const std::string& text) {
  const int fd = file_of(text);
  {
    Replay rp(fd);
    Replay::Step st;
    while (rp.step(st)) {
    }
  }
  ::close(fd);
}

// Replays text through the library; its trace.
std::string replayed_trace(const std::string& text) {
  LibraryCapture capture;
  replay_all(text);
  return capture.take_trace();
}

// The probes after each prefix decode to the very entries the replay of
// the prefix leaves (what `state --json` prints): every flag byte, and
// every value's upper bits but, where lv0 is invalid, those of the one page
// per block that the probe set's unmaps take (the last of each block for
// set a, the first for set b).
TEST(HuntProbes, DecodeToTheTablesOfTheReplay) {
  silence_library();
  std::string edges;
  {
    const int fd = ::memfd_create("edges", MFD_CLOEXEC);
    ASSERT_TRUE(gen_request_file("edges", 3, 200, fd));
    ::lseek(fd, 0, SEEK_SET);
    ASSERT_TRUE(read_all(fd, edges));
    ::close(fd);
  }
  const std::string prefixes[] = {
      "",
      // A page read in every process: lv0 invalid in 1 and 2.
      "0 0 1000 0 3000 1 1 0 0\n-1 10 4 1234 1 0 0 0\n",
      // A split on fresh tables: lv2 frames 0-511 under an invalid lv0.
      "1 6 1000 600000\n",
      // A swapped huge page, a promoted block, a swapped 4 KiB page, a
      // written page (d) and a flag-only lv2 entry (swap-in of an empty slot).
      "0 0 200000 200000 400000 1 0 1 1\n0 4 200000 200000\n"
      "2 0 200000 0 7fe00000 1 1 0 0\n2 6 1000 0\n2 8 200000 0 1\n"
      "2 0 1000 7ff000 5000 1 1 1 1\n2 4 1000 7ff000\n2 0 1000 1000 6000 1 1 0 0\n"
      "2 10 8 1000 0 1 0 0\n2 1 1000 3000\n",
      edges,
  };
  for (const std::string& prefix : prefixes) {
    // The tables after the prefix, as state reads them.
    uint64_t want[3][kProbedSlots];
    replay_all(prefix);
    for (int p = 0; p < 3; ++p) {
      for (int slot = 0; slot < kProbedSlots; ++slot) want[p][slot] = 0;
      for (const EntryView& e : nonzero_entries(p)) {
        want[p][e.level == 0 ? 0 : e.level == 1 ? 1 + e.index : 5 + e.index] = e.raw;
      }
    }
    for (const ProbeSet set : {ProbeSet::a, ProbeSet::b}) {
      const std::string trace = replayed_trace(prefix + probe_requests(set));
      auto got = std::make_unique<ProbedTables>();
      ASSERT_TRUE(decode_probe_trace(trace, set, *got)) << prefix.substr(0, 80);
      const int spare = set == ProbeSet::a ? 511 : 0;
      for (int p = 0; p < 3; ++p) {
        const bool lv0_valid = (want[p][0] & 1) != 0;
        for (int slot = 0; slot < kProbedSlots; ++slot) {
          const ProbedProcess& pp = got->process[p];
          const bool lost = !lv0_valid && slot >= 5 && (slot - 5) % 512 == spare;
          EXPECT_EQ(pp.upper_known[slot], !lost) << "process " << p << " slot " << slot;
          const uint64_t mask = lost ? 0xff : ~0ull;
          EXPECT_EQ(pp.raw[slot] & mask, want[p][slot] & mask)
              << "process " << p << " slot " << slot << " after " << prefix.substr(0, 80);
        }
      }
    }
  }
}

TEST(HuntProbes, AreDefinedInput) {
  // Every probe line reads as a request of pid 0-2 with in-model addresses.
  for (const ProbeSet set : {ProbeSet::a, ProbeSet::b}) {
    const std::string probes = probe_requests(set);
    size_t lines = 0;
    for (const std::string_view l : lines_of(probes)) {
      ++lines;
      EXPECT_EQ(undefined_input(l), Undefined::none) << l;
    }
    EXPECT_EQ(lines, static_cast<size_t>(3 * kProbeRequestsPerProcess));
  }
}

TEST(HuntProbes, EntryDifferencesInWords) {
  struct Case {
    int pid, level, index;
    uint64_t ptsim, candidate;
    bool upper_known;
    const char* signature;
    const char* text;
  };
  const Case cases[] = {
      {2, 1, 2, 0x11606c84, 0x11606c85, true, "lv1 swapped huge->huge",
       "process 2 lv1[2]: ptsim 0x11606c84 (swapped huge page), yours 0x11606c85 (huge page, "
       "still valid)"},
      {0, 2, 0, 0xc07, 0xc03, true, "lv2 differs in w",
       "process 0 lv2[0]: ptsim 0xc07 (4 KiB page), yours 0xc03 (4 KiB page, w clear)"},
      {0, 2, 1, 0xc07, 0xcc7, true, "lv2 differs in a, d",
       "process 0 lv2[1]: ptsim 0xc07 (4 KiB page), yours 0xcc7 (4 KiB page, a set, d set)"},
      {1, 2, 5, 0xc47, 0x1047, true, "lv2 differs in frame",
       "process 1 lv2[5]: ptsim 0xc47 (4 KiB page), yours 0x1047 (4 KiB page, frame 0x4, not "
       "0x3)"},
      {1, 2, 5, 0xc07, 0x8000000000000c07, true, "lv2 differs in other bits",
       "process 1 lv2[5]: ptsim 0xc07 (4 KiB page), yours 0x8000000000000c07 (4 KiB page, "
       "other bits)"},
      {0, 0, 0, 0x1, 0x0, true, "lv0 table->empty",
       "process 0 lv0[0]: ptsim 0x1 (table), yours 0x0 (empty, not valid)"},
      {2, 2, 2047, 0x5, 0x1, false, "lv2 4 KiB->other",
       "process 2 lv2[2047]: ptsim flag byte 0x5 (4 KiB page), yours flag byte 0x1 (other, w "
       "clear)"},
      {0, 2, 3, 0xc07, 0xc06, true, "lv2 4 KiB->swapped 4 KiB",
       "process 0 lv2[3]: ptsim 0xc07 (4 KiB page), yours 0xc06 (swapped 4 KiB page, not valid)"},
  };
  std::vector<EntryDifference> all;
  for (const Case& c : cases) {
    EntryDifference d;
    d.pid = c.pid, d.level = c.level, d.index = c.index;
    d.ptsim = c.ptsim, d.candidate = c.candidate, d.upper_known = c.upper_known;
    EXPECT_EQ(entry_difference_signature(d), c.signature);
    EXPECT_EQ(entry_difference_text(d), c.text);
    all.push_back(d);
  }
  // The key: the set of signatures, sorted, each once.
  std::vector<EntryDifference> three = {all[1], all[0], all[1]};
  EXPECT_EQ(trigger_signature(8, three), "after op_type 8: lv1 swapped huge->huge; lv2 differs in w");
}

// Probe runs from a picture: per k, '0' tables agree, '1' they differ (in w
// of lv2[0]), '2' they differ otherwise (lv1[0] empty->table), 'u' the
// candidate's probes unreadable, 's' ptsim's too (it stopped), '-' not run.
std::vector<ProbeRun> runs_of(const std::string& picture) {
  std::vector<ProbeRun> out;
  for (const char c : picture) {
    ProbeRun r;
    r.ran = c != '-';
    r.ptsim = c != 's' && c != '-';
    r.candidate = c != 'u' && c != 's' && c != '-';
    EntryDifference d;
    if (c == '1') d.level = 2, d.ptsim = 0xc07, d.candidate = 0xc03;
    if (c == '2') d.level = 1, d.ptsim = 0, d.candidate = 1;
    if (c == '1' || c == '2') r.entries.push_back(d);
    out.push_back(r);
  }
  return out;
}

TEST(HuntProbes, TriggerIsTheFirstDifferingPrefixOfBothSets) {
  struct Case {
    const char *a, *b;
    size_t trigger;
    const char* why;  // for no trigger
  };
  const Case cases[] = {
      {"0111", "0111", 1, ""},
      {"0011", "0011", 2, ""},
      // Differ, agree again, differ: the first, whatever follows.
      {"01010", "01010", 1, ""},
      {"00100", "00100", 2, ""},
      {"0s1", "0s1", 2, ""},  // ptsim stopped before the probes: no state to compare
      {"1111", "1111", 0, "the probes alone, on fresh tables, show the tables differ"},
      {"0000", "1000", 0, "the probes alone, on fresh tables, show the tables differ"},
      {"u111", "0111", 0, "the candidate's trace of the probes alone does not show its entries"},
      {"0000", "0000", 0, "the tables agree after every request"},
      {"0010", "0100", 0, "the two probe sets disagree on where the tables first differ"},
      {"0010", "0020", 0, "the two probe sets disagree on which entries differ"},
      {"0u10", "0u10", 0, "the candidate's trace of the probes after request 1 does not show its entries"},
      {"0-1", "011", 0, "not every probe file ran (time ran out)"},
  };
  for (const Case& c : cases) {
    const std::vector<ProbeRun> runs[2] = {runs_of(c.a), runs_of(c.b)};
    std::string why;
    EXPECT_EQ(find_trigger(runs, why), c.trigger) << c.a << " " << c.b;
    EXPECT_EQ(why, c.why) << c.a << " " << c.b;
  }
}

}  // namespace
}  // namespace ptsim::inspect
