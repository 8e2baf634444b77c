// The line reader with a bound on the bytes of a line it holds: which lines
// are handed out in part, what their pieces hold, that the lines after them
// are whole, and that the request loop carries out a long line as it does
// the same line held whole.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/driver.h"
#include "page_table/page_table.h"
#include "test_support.h"

using namespace ptsim;

namespace {

// Line k of the input: k bytes of its own, so that a byte out of place shows.
std::string line_of(size_t len) {
  std::string line;
  for (size_t i = 0; i < len; ++i) line += static_cast<char>('a' + (len * 7 + i) % 26);
  return line;
}

}  // namespace

// Lines of 0 to 200 bytes with a bound of 64, read 1, 7, 64 and 1000 bytes at
// a time: a line of 64 bytes or more is partial and handed out as its first
// 64; its rest comes in pieces (every other partial line's rest is read, the
// others are passed over unread), and every line after it is right.
TEST(BoundedLineReader, LongLinesInPieces) {
  constexpr size_t kHeld = kMinLineHeld;
  for (const size_t read_size : {size_t{1}, size_t{7}, size_t{64}, size_t{1000}}) {
    for (const bool last_feed : {true, false}) {
      SCOPED_TRACE("reads of " + std::to_string(read_size) + (last_feed ? "" : ", no last LF"));
      std::string input;
      for (size_t len = 0; len <= 200; ++len) input += line_of(len) + "\n";
      if (!last_feed) input.pop_back();
      LineReader in(input, kHeld, read_size);
      // What buffered() promises the request loop's fast reader: no line
      // feed in the kFrontReach bytes after it (but the first, when it is
      // empty), after refills and partial lines alike.
      const auto feed_after_input = [&in] {
        const std::string_view b = in.buffered();
        const std::string_view after(b.data() + b.size(), kFrontReach);
        return after.substr(b.empty() ? 1 : 0).find('\n') != std::string_view::npos;
      };
      std::string_view line;
      bool read_rest = false;
      for (size_t len = 0; len <= 200; ++len) {
        const std::string want = line_of(len);
        ASSERT_TRUE(in.next(line)) << "line of " << len << " bytes";
        ASSERT_EQ(line.data()[line.size()], '\n');
        EXPECT_FALSE(feed_after_input()) << "after the line of " << len << " bytes";
        const char* begin;
        const char* end;
        if (len < kHeld) {
          EXPECT_FALSE(in.partial());
          EXPECT_EQ(line, want);
          EXPECT_FALSE(in.next_piece(begin, end));
          continue;
        }
        ASSERT_TRUE(in.partial()) << "line of " << len << " bytes";
        EXPECT_EQ(line, want.substr(0, kHeld));
        read_rest = !read_rest;
        if (!read_rest) continue;
        std::string rest;
        while (in.next_piece(begin, end)) {
          ASSERT_EQ(*end, '\n');
          ASSERT_EQ(std::string_view(begin, static_cast<size_t>(end - begin)).find('\n'),
                    std::string_view::npos);
          rest.append(begin, end);
        }
        EXPECT_EQ(rest, want.substr(kHeld));
        EXPECT_FALSE(in.next_piece(begin, end));
        EXPECT_EQ(line, want.substr(0, kHeld)) << "the first part moved";
      }
      EXPECT_FALSE(in.next(line));
      EXPECT_EQ(in.error(), 0);
    }
  }
}

namespace {

// The request loop over input read whole and read with a bound of 64 bytes.
class LongLineRunTest : public ::testing::Test {
 protected:
  struct Run {
    int32_t ret;
    std::string trace, diag, result;
  };
  Run run(std::string_view input, size_t held, size_t read_size) {
    for (PageTable& t : proc_vms) t.clear();
    OutStream out, err, result;
    result.set_show_base(true);
    StreamRedirect redirect(out, err);
    Run r;
    if (held == 0) {
      LineReader in(input);
      r.ret = run_requests(in, result);
    } else {
      LineReader in(input, held, read_size);
      r.ret = run_requests(in, result);
    }
    r.trace = out.take();
    r.diag = err.take();
    r.result = result.take();
    return r;
  }
  void TearDown() override {
    for (PageTable& t : proc_vms) t.clear();
  }
};

}  // namespace

// Each input holds long lines the loop carries out or skips: the run gives
// the same trace, diagnostics and result file byte for byte whether the
// lines are held whole or read in pieces.
TEST_F(LongLineRunTest, SameAsHeldWhole) {
  const std::string blanks(300, ' '), zeros(300, '0'), junk(300, 'x');
  const std::string map = "0 0 1000 0 3000 1 1 0 0";
  const std::string read = "\n0 10 4 0 1 0 0 0\n";
  const std::vector<std::string> inputs = {
      "#" + junk + read,                                      // a comment
      map + " " + junk + read,                                // ignored fields, fast reader
      map + blanks + "\t" + junk + read,                      // after white space
      blanks + map + read,                                    // leading white space
      "0 0 " + zeros + "1000 0 3000 1 1 0 0" + read,          // leading zeros
      "0 0 1000 0 0x" + zeros + "3000 " + blanks + "1 1 0 0" + read,
      "-" + zeros + "1 0 1000 0 " + zeros + "3000 1 1 0 0" + read,
      map + read + "0 3 1000 0" + blanks + "\r" + read,       // unmapped by a long line
      map + "\n0 " + zeros + "12 " + junk + read,            // unsupported op_type
      "0 0 1000 0 3000 1 1 0 0 " + junk,                      // no line feed at the end
  };
  for (const std::string& input : inputs) {
    SCOPED_TRACE(input);
    const Run whole = run(input, 0, 0);
    EXPECT_NE(whole.result, "");
    for (const size_t read_size : {size_t{1}, size_t{13}, size_t{4096}}) {
      SCOPED_TRACE(read_size);
      const Run pieces = run(input, kMinLineHeld, read_size);
      EXPECT_EQ(pieces.ret, whole.ret);
      EXPECT_EQ(pieces.trace, whole.trace);
      EXPECT_EQ(pieces.diag, whole.diag);
      EXPECT_EQ(pieces.result, whole.result);
    }
  }
}

// A partial line that is refused is quoted by its first 80 bytes and the
// bytes held, its length being unknown; the blocks before it stay.
TEST_F(LongLineRunTest, RefusedPartialLine) {
  const std::string input =
      "-1 5\n0 3 1000 " + std::string(300, '0') + "g\n0 3 1000 0\n";
  const Run r = run(input, kMinLineHeld, 7);
  EXPECT_EQ(r.ret, -1);
  EXPECT_EQ(r.diag, "ERROR: line 2: va is not a 64-bit hexadecimal number: \"0 3 1000 " +
                        std::string(55, '0') +
                        "\"... (at least 64 bytes)\nERROR: req_handler ret: -1\n");
  EXPECT_EQ(r.result, "9\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n");
  EXPECT_EQ(r.trace, "\n --- op_type: 5\nreport op_type 5 ret 0\n");
}
