// The block cursor: each result line at its place in its request's block,
// block lengths from the result file's headers, an access block as long as
// the processes walked, and the walk kept in step when the result file ends
// early or runs on.
#include "judge/block_cursor.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace ptsim::inspect {
namespace {

// A pipe holding text, its write end closed: read as a file would be.
int pipe_of(const std::string& text) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(fds[1]);
  return fds[0];
}

// Every position the cursor walks, one string each:
// "POSITION REQUEST_LINE KIND LINE/LINES pPID lvLEVEL =TEXT" ("=EOF" past the
// end of the result file), "POSITION after =TEXT" after the last block, and
// "bad header" where the walk stops at one.
std::vector<std::string> walk(const std::string& requests, const std::string& result) {
  silence_library();
  const int rq = pipe_of(requests), rs = pipe_of(result);
  std::vector<std::string> out;
  {
    Replay rp(rq);
    ResultFile file("result file", "result", rs);
    ResultBlockCursor c(rp, file);
    for (;;) {
      const ResultBlockCursor::Next n = c.next();
      if (n == ResultBlockCursor::Next::bad_header) out.push_back("bad header");
      if (n != ResultBlockCursor::Next::line) break;
      const std::string text = "=" + (file.line() ? *file.line() : std::string("EOF"));
      if (c.after_last_block()) {
        out.push_back(std::to_string(c.position()) + " after " + text);
        continue;
      }
      const BlockLine& w = c.where();
      out.push_back(std::to_string(c.position()) + " " + std::to_string(c.request_line()) + " " +
                    w.kind + " " + std::to_string(w.line) + "/" + std::to_string(w.lines) +
                    " p" + std::to_string(w.pid) + " lv" + std::to_string(w.level) + " " + text);
    }
  }
  ::close(rq);
  ::close(rs);
  return out;
}

const std::string kNine = "9\n0 0\n0 0\n1 0xc07\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n";

TEST(BlockCursor, SuccessBlockThenAccessesOfOneAndAllProcesses) {
  const std::string requests =
      "# a comment writes no block\n"
      "0 0 1000 0 3000 1 1 0 0\n"
      "\n"
      "-1 10 4 1234 1 0 0 0\n"
      "1 10 4 1234 1 0 0 0\n";
  const std::vector<std::string> expected = {
      "1 2 count 1/10 p-1 lv0 =9",
      "2 2 summary 2/10 p0 lv0 =0 0",
      "3 2 summary 3/10 p0 lv1 =0 0",
      "4 2 summary 4/10 p0 lv2 =1 0xc07",
      "5 2 summary 5/10 p1 lv0 =0 0",
      "6 2 summary 6/10 p1 lv1 =0 0",
      "7 2 summary 7/10 p1 lv2 =0 0",
      "8 2 summary 8/10 p2 lv0 =0 0",
      "9 2 summary 9/10 p2 lv1 =0 0",
      "10 2 summary 10/10 p2 lv2 =0 0",
      "11 4 access 1/3 p0 lv0 =0 0x5234",
      "12 4 access 2/3 p1 lv0 =-1",
      "13 4 access 3/3 p2 lv0 =-1",
      "14 5 access 1/1 p1 lv0 =-1",
      "15 after =EOF",
  };
  EXPECT_EQ(walk(requests, kNine + "0 0x5234\n-1\n-1\n-1\n"), expected);
}

TEST(BlockCursor, FailureBlockIsTwoLines) {
  // The header decides the block's length, whatever the request.
  const std::vector<std::string> expected = {
      "1 1 count 1/2 p-1 lv0 =1",
      "2 1 failure 2/2 p-1 lv0 =-1",
      "3 2 access 1/1 p0 lv0 =-3",
      "4 after =EOF",
  };
  EXPECT_EQ(walk("0 0 1000 0 3000 1 1 0 0\n0 10 4 1234 1 0 0 0\n", "1\n-1\n-3\n"), expected);
}

TEST(BlockCursor, ResultFileEndingEarlyEndsEachBlockAtItsFirstPosition) {
  const std::vector<std::string> expected = {
      "1 1 count 1/10 p-1 lv0 =9",
      "2 1 summary 2/10 p0 lv0 =0 0",
      "3 1 summary 3/10 p0 lv1 =EOF",
      "4 2 access 1/3 p0 lv0 =EOF",
      "5 3 count 1/0 p-1 lv0 =EOF",
      "6 after =EOF",
  };
  EXPECT_EQ(walk("0 0 1000 0 3000 1 1 0 0\n-1 10 4 1234 1 0 0 0\n0 0 1000 0 3000 1 1 0 0\n",
                 "9\n0 0\n"),
            expected);
}

TEST(BlockCursor, ExtraLineAfterTheLastBlockAndARefusedLine) {
  // The walk stops at the line ptsim refuses; the later request writes nothing.
  const std::vector<std::string> expected = {
      "1 1 access 1/1 p2 lv0 =-1",
      "2 after =1 0xc07",
  };
  EXPECT_EQ(walk("2 10 4 1234 1 0 0 0\n7 0 1000 0 3000 1 1 0 0\n2 10 4 1234 1 0 0 0\n",
                 "-1\n1 0xc07\n-1\n"),
            expected);
}

TEST(BlockCursor, HeaderThatIsNoBlockHeader) {
  // Only the two lengths the writer writes, in its digits, are headers.
  for (const char* header : {"5", "09", "-1", "9 ", ""}) {
    const std::vector<std::string> expected = {
        "1 1 count 1/0 p-1 lv0 =" + std::string(header), "bad header"};
    EXPECT_EQ(walk("0 0 1000 0 3000 1 1 0 0\n", std::string(header) + "\n0 0\n"), expected)
        << header;
  }
}

}  // namespace
}  // namespace ptsim::inspect
