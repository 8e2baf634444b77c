// Request lines and the request loop: which lines parse and into what, what
// one request writes to the trace, the diagnostics and the result file, where
// the loop stops, and the program's command line.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "driver/driver.h"
#include "request/reader_fast.h"
#include "request/general_reader.h"
#include "request/request.h"
#include "page_table/page_table.h"
#include "test_support.h"

using namespace ptsim;

// ---- parse_request -------------------------------------------------------------

namespace {

struct ValidLine {
  const char* line;
  Request want;
};

std::ostream& operator<<(std::ostream& os, const ValidLine& c) { return os << '"' << c.line << '"'; }

Request req(int32_t pid, int32_t op, uint64_t size = 0, uint64_t va = 0, uint64_t pa = 0,
            bool r = false, bool w = false, bool x = false, bool u = false, bool flag = false) {
  Request q;
  q.pid = pid;
  q.op_type = op;
  q.size = size;
  q.va = va;
  q.pa = pa;
  q.r = r;
  q.w = w;
  q.x = x;
  q.u = u;
  q.flag = flag;
  return q;
}

// parse_request_line on line as LineReader hands it out held in part
// (kMinLineHeld bytes), the rest read in pieces of read_size bytes.
ParseResult parse_in_pieces(const std::string& line, size_t read_size, Request& q,
                            std::string& why) {
  const std::string input = line + "\n";
  LineReader in(input, kMinLineHeld, read_size);
  std::string_view first;
  EXPECT_TRUE(in.next(first));
  EXPECT_TRUE(in.partial());
  return parse_request_line(first, in, q, why);
}

class ParseValid : public ::testing::TestWithParam<ValidLine> {};

}  // namespace

TEST_P(ParseValid, Fields) {
  const ValidLine& c = GetParam();
  Request q;
  q.size = 0xdead;  // every field is rewritten
  std::string why;
  ASSERT_EQ(parse_request(c.line, q, why), ParseResult::ok) << why;
  EXPECT_EQ(q.pid, c.want.pid);
  EXPECT_EQ(q.op_type, c.want.op_type);
  EXPECT_EQ(q.size, c.want.size);
  EXPECT_EQ(q.va, c.want.va);
  EXPECT_EQ(q.pa, c.want.pa);
  EXPECT_EQ(q.r, c.want.r);
  EXPECT_EQ(q.w, c.want.w);
  EXPECT_EQ(q.x, c.want.x);
  EXPECT_EQ(q.u, c.want.u);
  EXPECT_EQ(q.flag, c.want.flag);
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseValid,
    ::testing::Values(
        ValidLine{"0 0 1000 0 3000 1 1 0 0", req(0, 0, 0x1000, 0, 0x3000, true, true)},
        ValidLine{"-1 5", req(-1, 5)},
        ValidLine{"-1 5 1000 2000 extra", req(-1, 5)},  // op 5 takes nothing
        ValidLine{"2 1 200000 7ff000", req(2, 1, 0x200000, 0x7ff000)},
        ValidLine{"1 2 1000 5000 0 0 1 1", req(1, 2, 0x1000, 0x5000, 0, false, false, true, true)},
        ValidLine{"0 3 1000 0", req(0, 3, 0x1000, 0)},
        ValidLine{"0 4 1000 a000", req(0, 4, 0x1000, 0xa000)},
        ValidLine{"0 6 1000 600000", req(0, 6, 0x1000, 0x600000)},
        ValidLine{"0 7 1000", req(0, 7, 0x1000)},
        ValidLine{"1 8 200000 0 1", req(1, 8, 0x200000, 0, 0, false, false, false, false, true)},
        ValidLine{"1 9 0x200000 0", req(1, 9, 0x200000)},
        // For an access pa stays 0; the booleans are read, write, exec, user.
        ValidLine{"2 10 4 1234 1 0 0 1", req(2, 10, 4, 0x1234, 0, true, false, false, true)},
        ValidLine{"2 10 0 0 0 1 1 0", req(2, 10, 0, 0, 0, false, true, true, false)},
        // Hexadecimal with or without 0x, digits and x in either case.
        ValidLine{"0 0 0x1000 0X2000 0xABC000 1 0 1 0",
                  req(0, 0, 0x1000, 0x2000, 0xabc000, true, false, true, false)},
        ValidLine{"0 0 0X200000 7FF000 0x4Ff000 0 1 0 1",
                  req(0, 0, 0x200000, 0x7ff000, 0x4ff000, false, true, false, true)},
        ValidLine{"0 3 ffffffffffffffff 0xFFFFFFFFFFFFFFFF", req(0, 3, ~0ull, ~0ull)},
        ValidLine{"0 3 0000000000000000001000 00", req(0, 3, 0x1000, 0)},
        // Any white space separates; leading blanks, a trailing CR and extra
        // fields are harmless.
        ValidLine{"\t0\t3\t1000\t0\r", req(0, 3, 0x1000, 0)},
        ValidLine{"  1   3  1000   2000  ", req(1, 3, 0x1000, 0x2000)},
        ValidLine{"0 3 1000 0 # a note", req(0, 3, 0x1000, 0)},
        ValidLine{"0 0 1000 0 3000 1 1 1 1 9 9 9", req(0, 0, 0x1000, 0, 0x3000, true, true, true, true)},
        ValidLine{"0 0 1000 0 3000 1 1 0 0\v\f", req(0, 0, 0x1000, 0, 0x3000, true, true)},
        // Around the limits of the one-pass reader of common lines: 32 and
        // 33 bytes, 8 and 9 digits, a double space, the promote flag.
        ValidLine{"0 0 1000 22f000 1d33c000 1 0 1 1",
                  req(0, 0, 0x1000, 0x22f000, 0x1d33c000, true, false, true, true)},
        ValidLine{"-1 0 1000 22f000 1d33c000 0 1 1 0",
                  req(-1, 0, 0x1000, 0x22f000, 0x1d33c000, false, true, true, false)},
        ValidLine{"0 0 ABCDEF01 12345678 fedcba98 0 0 0 1",
                  req(0, 0, 0xabcdef01, 0x12345678, 0xfedcba98, false, false, false, true)},
        ValidLine{"2 0 123456789 1 2 1 0 0 0", req(2, 0, 0x123456789, 1, 2, true)},
        ValidLine{"-1 10 ffff 7fffff 1 1 1 1", req(-1, 10, 0xffff, 0x7fffff, 0, true, true, true, true)},
        ValidLine{"0 3  1000 0", req(0, 3, 0x1000, 0)},
        ValidLine{"2 9 200000 1", req(2, 9, 0x200000, 0, 0, false, false, false, false, true)},
        ValidLine{"1 8 200000 400000 0 1", req(1, 8, 0x200000, 0x400000)},
        // Lines whose spaces lie where an earlier line's did, with fields
        // another op_type reads in another way; and a 33-byte line whose
        // last field starts in the first 32 bytes and ends just after them
        // (the 34-byte refused line below has the same first 32 bytes).
        ValidLine{"0 7 1000 0", req(0, 7, 0x1000)},
        ValidLine{"0 5 1000 0", req(0, 5)},
        ValidLine{"1 9 200000 0", req(1, 9, 0x200000)},
        ValidLine{"0 0 1000 22f000 1d33c000 1 0 1 1 ",
                  req(0, 0, 0x1000, 0x22f000, 0x1d33c000, true, false, true, true)}));

// Every pid with every op_type, as written with the fewest digits and in a
// few other ways: each line gives its own pid and op_type.
TEST(ParseLead, EveryPidAndOpType) {
  const char* const fields[OP_LAST + 1] = {
      "1000 2000 3000 1 0 1 0", "1000 2000", "1000 2000 1 0 1 0", "1000 2000", "1000 2000", "",
      "1000 2000", "1000", "1000 2000 1", "1000 1", "1000 2000 1 0 1 0"};
  for (int32_t pid = -1; pid <= 2; ++pid) {
    for (int32_t op = 0; op <= OP_LAST; ++op) {
      const std::string p = std::to_string(pid), o = std::to_string(op);
      const std::string padded = pid < 0 ? "-01" : "+0" + p;  // the pid with a sign and a zero
      for (const std::string& lead : {p + " " + o, padded + " " + o, p + " 0" + o, p + "  " + o}) {
        const std::string line = lead + " " + fields[op];
        SCOPED_TRACE(line);
        Request q;
        std::string why;
        ASSERT_EQ(parse_request(line, q, why), ParseResult::ok) << why;
        EXPECT_EQ(q.pid, pid);
        EXPECT_EQ(q.op_type, op);
        EXPECT_EQ(q.size, op == OP_SWAP_OUT_ALL ? 0u : 0x1000u);
      }
    }
  }
}

// The fast reader, which parse_request tries first, against the general
// reader alone, on lines made from valid ones of every op_type by a few
// random edits (a seeded generator: the same lines every run).  They must
// agree on every line: the same result, the same fields, the same reason.
// Each line is also made at least kMinLineHeld bytes long by a run of one
// byte and read as the request loop reads a long line, in pieces: from its
// first part by the fast reader, or by the general reader through every
// piece, as short as one byte; it must parse as the general reader parses
// it held whole.
TEST(ParseFastReader, AgreesWithTheGeneralReader) {
  const char* const bases[] = {
      "0 0 1000 22f000 1d33c000 1 0 1 1", "-1 0 200000 400000 800000 1 1 0 0",
      "2 1 1000 7ff000",                  "1 2 1000 5000 0 0 1 1",
      "0 3 1000 0",                       "-1 4 1000 a000",
      "-1 5",                             "0 6 1000 600000",
      "2 7 1000",                         "1 8 200000 0 1",
      "-1 9 200000 0",                    "2 10 4 1234 1 0 0 1",
      "0 10 d74f 404278 1 0 0 1",         "-1 10 0 7fffff 0 1 1 0",
  };
  static const char kAlphabet[] = "0123456789abcdefABCDEFxX -+\t\r\v#\0\x80zg";
  const std::string alphabet(kAlphabet, sizeof kAlphabet - 1);
  uint64_t seed = 0x243f6a8885a308d3ull;
  const auto draw = [](uint64_t& state, uint64_t n) {  // splitmix64, reduced to [0, n)
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return (z ^ (z >> 31)) % n;
  };
  const auto next = [&](uint64_t n) { return draw(seed, n); };
  uint64_t wide_seed = 0x13198a2e03707344ull;  // the long lines' own, leaving the lines above as they were
  const auto next_wide = [&](uint64_t n) { return draw(wide_seed, n); };
  const auto same = [](const Request& a, const Request& b) {
    return a.pid == b.pid && a.op_type == b.op_type && a.size == b.size && a.va == b.va &&
           a.pa == b.pa && a.r == b.r && a.w == b.w && a.x == b.x && a.u == b.u &&
           a.flag == b.flag;
  };
  int valid = 0;
  for (int i = 0; i < 200000; ++i) {
    std::string line = bases[next(std::size(bases))];
    for (uint64_t edits = next(4); edits > 0; --edits) {
      const size_t at = next(line.size() + 1);
      const char c = alphabet[next(alphabet.size())];
      switch (next(4)) {
        case 0: if (at < line.size()) line[at] = c; break;
        case 1: line.insert(at, 1, c); break;
        case 2: if (at < line.size()) line.erase(at, 1); break;
        case 3: line.insert(at, line.substr(at, next(12))); break;  // a field longer, or twice
      }
    }
    SCOPED_TRACE(line);
    Request fast, general;
    std::string fast_why, general_why;
    const ParseResult a = parse_request(line, fast, fast_why);
    const ParseResult b = parse_request_general(line, general, general_why);
    ASSERT_EQ(a, b);
    ASSERT_EQ(fast_why, general_why);
    {
      std::string wide = line;
      wide.insert(next_wide(wide.size() + 1), kMinLineHeld + next_wide(40),
                  alphabet[next_wide(alphabet.size())]);
      SCOPED_TRACE("made long: " + wide);
      Request whole;
      std::string whole_why;
      const ParseResult w = parse_request_general(wide, whole, whole_why);
      const size_t read_size = std::vector<size_t>{1, 2, 5, 64}[next_wide(4)];
      Request pieces;
      std::string pieces_why;
      ASSERT_EQ(parse_in_pieces(wide, read_size, pieces, pieces_why), w);
      ASSERT_EQ(pieces_why, whole_why);
      if (w == ParseResult::ok) {
        ASSERT_TRUE(same(pieces, whole));
      }
    }
    if (a != ParseResult::ok) continue;
    ++valid;
    ASSERT_EQ(fast.pid, general.pid);
    ASSERT_EQ(fast.op_type, general.op_type);
    ASSERT_EQ(fast.size, general.size);
    ASSERT_EQ(fast.va, general.va);
    ASSERT_EQ(fast.pa, general.pa);
    ASSERT_EQ(fast.r, general.r);
    ASSERT_EQ(fast.w, general.w);
    ASSERT_EQ(fast.x, general.x);
    ASSERT_EQ(fast.u, general.u);
    ASSERT_EQ(fast.flag, general.flag);
  }
  EXPECT_GT(valid, 20000) << "too few valid lines to say much";
}

// Numbers whose digits run on from a long line's first part into its
// pieces, across piece ends at every place: long runs of leading zeros,
// which take no part in a number's width, a 64-bit number's 16 digits and
// a 17th, a sign or 0x before the run.  Each line is read held whole and in
// pieces of several sizes.
TEST(ParseGeneralReader, NumbersRunOnThroughPieces) {
  const std::string zeros(70, '0'), blanks(60, ' ');
  const std::string bad_size = "size is not a 64-bit hexadecimal number";
  const struct {
    std::string line;
    ParseResult want;
    std::string why;  // for a refusal
    Request fields;   // for a line read
  } cases[] = {
      {"0 3 " + zeros + "ffffffffffffffff 0", ParseResult::ok, "", req(0, 3, ~0ull, 0)},
      {"0 3 " + zeros + "10000000000000000 0", ParseResult::refused, bad_size, {}},
      {blanks + "0 3 ffffffffffffffff 7", ParseResult::ok, "", req(0, 3, ~0ull, 7)},
      {blanks + "0 3 1ffffffffffffffff 7", ParseResult::refused, bad_size, {}},
      {blanks + "0 3 000000000000000000001 0", ParseResult::ok, "", req(0, 3, 1, 0)},
      {"0 3 1000 0x" + zeros + "1000000000000000", ParseResult::ok, "",
       req(0, 3, 0x1000, 0x1000000000000000)},
      {"0 3 1000 " + zeros + "x1", ParseResult::refused,
       "va is not a 64-bit hexadecimal number", {}},
      {"-" + zeros + "1 5", ParseResult::ok, "", req(-1, 5)},
      {"+" + zeros + "2 7 1000", ParseResult::ok, "", req(2, 7, 0x1000)},
      {zeros + "2147483648 5", ParseResult::refused, "pid is not a 32-bit decimal integer", {}},
      {blanks + "0 -2147483648", ParseResult::unsupported_op, "", req(0, -2147483647 - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    ASSERT_GE(c.line.size(), kMinLineHeld);
    Request whole;
    std::string whole_why;
    ASSERT_EQ(parse_request_general(c.line, whole, whole_why), c.want);
    EXPECT_EQ(whole_why, c.why);
    for (const size_t read_size : std::vector<size_t>{1, 2, 5, 64}) {
      SCOPED_TRACE(read_size);
      Request pieces;
      std::string pieces_why;
      ASSERT_EQ(parse_in_pieces(c.line, read_size, pieces, pieces_why), c.want);
      EXPECT_EQ(pieces_why, c.why);
      for (const Request& q : {whole, pieces}) {
        if (c.want == ParseResult::refused) continue;
        EXPECT_EQ(q.pid, c.fields.pid);
        EXPECT_EQ(q.op_type, c.fields.op_type);
        if (c.want == ParseResult::unsupported_op) continue;
        EXPECT_EQ(q.size, c.fields.size);
        EXPECT_EQ(q.va, c.fields.va);
      }
    }
  }
}

#if defined(__SSE2__)
namespace {

// Whether the fast reader alone takes line, and if so that it reads what
// the general reader reads.
bool fast_takes(const std::string& line) {
  const PaddedLine padded(line);
  Request fast, general;
  std::string why;
  if (!reader_fast::parse_simple(padded.text(), line.size(), fast)) return false;
  EXPECT_EQ(parse_request_general(line, general, why), ParseResult::ok) << why;
  EXPECT_EQ(fast.pid, general.pid);
  EXPECT_EQ(fast.op_type, general.op_type);
  EXPECT_EQ(fast.size, general.size);
  EXPECT_EQ(fast.va, general.va);
  EXPECT_EQ(fast.pa, general.pa);
  EXPECT_EQ(fast.r, general.r);
  EXPECT_EQ(fast.w, general.w);
  EXPECT_EQ(fast.x, general.x);
  EXPECT_EQ(fast.u, general.u);
  EXPECT_EQ(fast.flag, general.flag);
  return true;
}

}  // namespace

// The forms the fast reader takes, at their edges, and forms next to them
// that it leaves to the general reader (which then reads them as it reads
// every line).
TEST(ParseFastReader, TakesTheCommonFormsAtTheirEdges) {
  const struct {
    std::string line;
    bool taken;
  } cases[] = {
      {"0 10 5 22ff68 1 0 0 1", true},
      {"-1 0 1000 37000 137000 1 0 0 1", true},
      {"1 4 1000 5a000", true},
      {"-1 0 1 2 3 0 0 0 0", true},  // every field of one digit
      {"-1 10 ffffffff 7fffffff 1 1 1 1", true},
      {"2 2 00001000 0000000A 0 1 1 0", true},  // leading zeros, a capital letter
      {"0 0 1000 22f000 1d33c000 1 0 1 1", true},  // the last field ends at the window's edge
      {"0 3 1000 0 # a note", true},
      {"1 8 200000 400000 1", true},
      {"2 9 200000 0", true},
      {"0 5", true},
      {"0 7 1000", true},
      {"0 3 1000 0 " + std::string(36, 'x'), true},  // 47 bytes
      {"0 3 1000 0 " + std::string(37, 'x'), false},  // 48
      {"-1 0 ffffffff ffffffff ffffffff 1 1 1 1", false},  // fields past the window
      {"2 0 123456789 1 2 1 0 0 0", false},  // 9 digits
      {"0 3 0x1000 0", false},
      {"0 3  1000 0", false},
      {"0 3 1000 0\r", false},
      {"0 3 10g0 0", false},
      {"0 10 5 22ff68 2 0 0 1", false},
      {"0 10 5 22ff68 1 0 0", false},
      {"+0 3 1000 0", false},
      {"01 3 1000 0", false},
      {"0 03 1000 0", false},
      {"3 3 1000 0", false},
      {"-2 3 1000 0", false},
      {"0 11 1000 0", false},
      {"1 -1 1000 0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(fast_takes(c.line), c.taken);
  }
  // Every length of size, va and pa, in every pair of places; a map whose
  // fields reach past the window is left to the general reader.
  for (size_t a = 1; a <= 8; ++a) {
    for (size_t b = 1; b <= 8; ++b) {
      const std::string size = std::string("f3579bdE").substr(0, a);
      const std::string va = std::string("1Ab2cD3e").substr(8 - b);
      SCOPED_TRACE(size + " " + va);
      EXPECT_TRUE(fast_takes("1 10 " + size + " " + va + " 1 0 1 0"));
      const std::string map = "1 0 " + va + " " + size + " " + va + " 0 1 0 1";
      EXPECT_EQ(fast_takes(map), map.size() <= reader_fast::kWindow);
    }
  }
}

// The request loop's reader of the first line in its buffer: the line is
// taken only when its line feed is input, and its length is the line's.
// The bytes after the input are as LineReader::buffered leaves them.
TEST(ParseFastReader, FrontLineEndsAtItsLineFeed) {
  const auto front = [](const std::string& input, size_t avail, Request& q, size_t& len) {
    std::string buffer(kLineHeadroom, '\0');
    buffer += input.substr(0, avail);
    buffer.append(kFrontReach, '\0');
    return reader_fast::parse_front(buffer.data() + kLineHeadroom, q, len);
  };
  Request q;
  size_t len = 0;
  const std::string two = "0 10 5 22ff68 1 0 0 1\n1 4 1000 5a000\n";
  ASSERT_TRUE(front(two, two.size(), q, len));
  EXPECT_EQ(len, 21u);
  EXPECT_EQ(q.op_type, 10);
  EXPECT_EQ(q.size, 5u);
  EXPECT_EQ(q.va, 0x22ff68u);
  EXPECT_FALSE(front(two, 21, q, len));  // its line feed not read yet
  ASSERT_TRUE(front(two.substr(22), 15, q, len));
  EXPECT_EQ(len, 14u);
  EXPECT_EQ(q.va, 0x5a000u);
  EXPECT_FALSE(front("1 4 1000 5a000", 14, q, len));
  const std::string longest = "0 3 1000 0 " + std::string(36, 'x') + "\n";
  ASSERT_TRUE(front(longest, longest.size(), q, len));
  EXPECT_EQ(len, 47u);
  EXPECT_FALSE(front("0 3 1000 0 " + std::string(37, 'x') + "\n", 49, q, len));
}
#endif

namespace {

class ParseRefused : public ::testing::TestWithParam<const char*> {};

}  // namespace

TEST_P(ParseRefused, Line) {
  Request q;
  std::string why;
  EXPECT_EQ(parse_request(GetParam(), q, why), ParseResult::refused);
  EXPECT_FALSE(why.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ParseRefused,
    ::testing::Values(
        // No fields at all, or a comment mark after leading blanks.
        "", " ", " \t \r", "  # indented comment", "\t#0 0 1000 0 3000 1 1 0 0",
        // Missing fields.
        "0", "-1", "0 0 1000 0 3000 1 1 0", "0 0 1000 0", "0 3 1000", "0 2 1000 0 1 1 1",
        "0 10 1000 0 1 0 0", "0 8 200000 0", "0 9 200000", "0 7", "0 1 1000", "0 6",
        // pid and op_type are 32-bit decimal integers.
        "x 5", "0x0 5", "0 0x5", "0 5x", "0 1.0 1000 0", "1e0 5", "- 5", "0 -",
        "0 4294967296 1000 0", "2147483648 5", "-2147483649 5", "0 99999999999",
        // pid must be -1, 0, 1 or 2.
        "3 5", "-2 5", "100 3 1000 0",
        // Sizes and addresses are unsigned 64-bit hexadecimal.
        "0 3 1g00 0", "0 3 -1000 0", "0 3 +1000 0", "0 3 0x 0", "0 3 x1000 0",
        "0 3 10000000000000000 0", "0 3 1000 0x10000000000000000", "0 3 0x0x1000 0",
        "0 0 1000 0 3z00 1 1 0 0",
        // Booleans are exactly 0 or 1.
        "0 0 1000 0 3000 2 1 0 0", "0 0 1000 0 3000 1 1 0 01", "0 0 1000 0 3000 1 -1 0 0",
        "0 2 1000 0 1 0 0 0x1", "0 10 4 0 1 0 0 y", "0 8 200000 0 2", "0 9 200000 10",
        "0 8 200000 0 0x1",
        // Near misses of the common form.
        "0 10 4 0 1 0 0 10", "0 10 4 0 1 0 0 1x", "0 10 4 0 1 0 1", "-1 10 4 0 1 0 0",
        "-10 5", "0 1 1000 0g", "0 0 1000 0 3000 1 1 0 0\x01", "0 a 1000 0",
        "0 0 1000 22f000 1d33c000 1 0 1 10", "0 9 1000 2"));

// pid and op_type are read first; the arguments of an unsupported op_type
// are never looked at.
TEST(ParseUnsupportedOp, OutsideZeroToTen) {
  const struct {
    const char* line;
    int32_t pid, op;
  } cases[] = {
      {"0 11", 0, 11},
      {"0 12", 0, 12},
      {"1 -1", 1, -1},
      {"2 -3 x y z", 2, -3},
      {"-1 2147483647", -1, 2147483647},
      {"0 -2147483648", 0, -2147483647 - 1},
      {"0 12 not numbers at all", 0, 12},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Request q;
    std::string why;
    EXPECT_EQ(parse_request(c.line, q, why), ParseResult::unsupported_op);
    EXPECT_EQ(q.pid, c.pid);
    EXPECT_EQ(q.op_type, c.op);
  }
}

// v always set; g, a, d never.
TEST(LeafAttr, BuiltFromPermissions) {
  const struct {
    bool r, w, x, u;
    uint8_t want;
  } cases[] = {
      {false, false, false, false, 0x01}, {true, false, false, false, 0x03},
      {true, true, false, false, 0x07},   {false, false, true, false, 0x09},
      {false, true, false, true, 0x15},   {true, false, false, true, 0x13},
      {true, true, true, true, 0x1f},
  };
  for (const auto& c : cases) {
    Request q = req(0, 0, 0, 0, 0, c.r, c.w, c.x, c.u);
    EXPECT_EQ(leaf_attr_of(q).bits, c.want);
  }
}

// ---- req_handler and the request loop ---------------------------------------------

namespace {

// Captures the trace and diagnostics in memory and gives every test fresh
// process tables.
class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (PageTable& t : proc_vms) t.clear();
    result_.set_show_base(true);
  }
  void TearDown() override {
    for (PageTable& t : proc_vms) t.clear();
  }

  int32_t run(std::string_view input) {
    LineReader in(input);
    return run_requests(in, result_);
  }

  OutStream out_;
  OutStream err_;
  OutStream result_;
  StreamRedirect redirect_{out_, err_};
};

using ReqHandlerTest = RequestTest;
using RunRequestsTest = RequestTest;

constexpr const char* kNineZero = "0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n";

}  // namespace

TEST_F(ReqHandlerTest, RoadOfOneRequest) {
  EXPECT_EQ(req_handler("0 0 1000 0 3000 1 1 0 0", result_, 1), 0);
  EXPECT_EQ(out_.take(), "\n --- op_type: 0\nlv0 1\nlv1 1\nlv2 c07\nreport op_type 0 ret 0\n");
  EXPECT_EQ(result_.take(), "9\n0 0\n0 0\n1 0xc07\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n");
  EXPECT_EQ(err_.take(), "");
  EXPECT_EQ(proc_vms[0].lv2_at(0).raw, 0xc07u);
}

// The header switches the trace back to decimal; the trailer is written in
// whatever base the operations left.
TEST_F(ReqHandlerTest, TrailerBaseFollowsTheOperations) {
  ASSERT_EQ(req_handler("0 0 1000 5000 5000 1 0 0 0", result_, 1), 0);
  ASSERT_EQ(req_handler("1 0 1000 5000 6000 1 1 1 1", result_, 2), 0);
  out_.take();
  result_.take();
  EXPECT_EQ(req_handler("-1 0 1000 5000 7000 1 1 0 0", result_, 3), 0);
  EXPECT_EQ(out_.take(),
            "\n --- op_type: 0\nlv0 1\nlv1 1\nlv0 1\nlv1 1\nlv0 1\nlv1 1\nlv2 1c07\n"
            "report op_type 0 ret fffffffe\n");
  EXPECT_EQ(result_.take(), "1\n-1\n");
  EXPECT_EQ(proc_vms[0].lv2_at(5).raw, 0x1403u);
  EXPECT_EQ(proc_vms[1].lv2_at(5).raw, 0x181fu);
  EXPECT_EQ(proc_vms[2].lv2_at(5).raw, 0x1c07u);
  // An unsupported size writes nothing to the trace: the trailer stays decimal.
  EXPECT_EQ(req_handler("-1 0 2000 0 3000 1 1 0 0", result_, 4), 0);
  EXPECT_EQ(out_.take(), "\n --- op_type: 0\nreport op_type 0 ret -3\n");
  EXPECT_EQ(err_.take(),
            "ERROR: unsupported page size: 2000\nERROR: unsupported page size: 2000\n"
            "ERROR: unsupported page size: 2000\n");
  EXPECT_EQ(result_.take(), "1\n-1\n");
}

// A successful request on one process still reports all three tables.
TEST_F(ReqHandlerTest, ReportCoversEveryTable) {
  ASSERT_EQ(req_handler("2 0 200000 600000 800000 1 1 1 1", result_, 1), 0);
  result_.take();
  EXPECT_EQ(req_handler("1 0 1000 1000 3000 1 1 0 0", result_, 2), 0);
  EXPECT_EQ(result_.take(),
            "9\n0 0\n0 0\n0 0\n0 0\n0 0\n1 0x180e\n0 0\n1 0x10000f8\n0 0\n");
}

TEST_F(ReqHandlerTest, UnsupportedOpType) {
  EXPECT_EQ(req_handler("0 12", result_, 3), -1);
  EXPECT_EQ(out_.take(), "\n --- op_type: 12\n");
  EXPECT_EQ(err_.take(), "ERROR: unsupported op_type: 12\n");
  EXPECT_EQ(result_.take(), "");
  // Written in the diagnostic stream's current base, as 32-bit two's complement.
  err_ << hex;
  EXPECT_EQ(req_handler("1 -3 1000 0", result_, 4), -1);
  EXPECT_EQ(out_.take(), "\n --- op_type: -3\n");
  EXPECT_EQ(err_.take(), "ERROR: unsupported op_type: fffffffd\n");
  EXPECT_EQ(req_handler("0 11", result_, 5), -1);
  EXPECT_EQ(err_.take(), "ERROR: unsupported op_type: b\n");
  EXPECT_EQ(result_.take(), "");
}

// A malformed line or a bad pid: nothing traced, nothing in the result file,
// one diagnostic naming the line, and nothing changed.
TEST_F(ReqHandlerTest, RefusedLine) {
  const struct {
    const char* line;
    uint64_t line_no;
  } cases[] = {
      {"0 0 1000 0 3000 1 1 0", 7},
      {"3 0 1000 0 3000 1 1 0 0", 12},
      {"0 0 1000 0 3000 1 1 0 2", 1},
      {"0 3 1000 zz", 1234567},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(req_handler(c.line, result_, c.line_no), -1);
    EXPECT_EQ(out_.take(), "");
    EXPECT_EQ(result_.take(), "");
    const std::string err = err_.take();
    const std::string head = "ERROR: line " + std::to_string(c.line_no) + ": ";
    const std::string tail = std::string(": \"") + c.line + "\"\n";
    EXPECT_EQ(err.rfind(head, 0), 0u) << err;
    ASSERT_GE(err.size(), head.size() + tail.size()) << err;
    EXPECT_EQ(err.substr(err.size() - tail.size()), tail) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
    for (const PageTable& t : proc_vms) {
      EXPECT_EQ(t.lv0_at(0).raw, 0u);
      EXPECT_EQ(t.lv2_at(0).raw, 0u);
    }
  }
}

// Results are not summed: each process gets its own access line; the first
// page's walk writes the shared pa.
TEST_F(ReqHandlerTest, AccessOnAllProcesses) {
  ASSERT_EQ(req_handler("1 0 1000 1000 3000 1 1 0 0", result_, 1), 0);
  ASSERT_EQ(req_handler("2 0 1000 600000 4000 1 1 0 0", result_, 2), 0);
  out_.take();
  result_.take();
  EXPECT_EQ(req_handler("-1 10 0 1000 1 0 0 0", result_, 3), 0);
  EXPECT_EQ(out_.take(),
            "\n --- op_type: 10\n"
            "ERROR: invalid lv0 at va: 1000\ncur_va 1000\naccess failed err: -1\n"
            "lv0 1\nlv1 1\ncheck lv2 pte c07 err 0\ncur_va 1000\naccess OK, pa: 0x3000\n"
            "lv0 1\nERROR: invalid lv1 at va: 1000\ncur_va 1000\naccess failed err: -1\n");
  EXPECT_EQ(result_.take(), "-1\n0 0x3000\n-1\n");
  EXPECT_EQ(err_.take(), "");
}

TEST_F(RunRequestsTest, CommentsAndBlankLinesOnly) {
  EXPECT_EQ(run("# note\n\n#0 12\n\r\n#\n\n"), 0);
  EXPECT_EQ(out_.take(), "");
  EXPECT_EQ(err_.take(), "");
  EXPECT_EQ(result_.take(), "");
  EXPECT_EQ(run(""), 0);
  EXPECT_EQ(result_.take(), "");
}

// A line that lacks its last fields is refused even when the line after it
// holds what is missing: fields are never taken from beyond the line feed.
TEST_F(RunRequestsTest, FieldsEndAtTheLineFeed) {
  const struct {
    const char* input;
    const char* reason;
  } cases[] = {
      {"0 3 1000\n0 3 1000 0\n", "missing va"},
      {"0 10 4 0 1 0 0\n1 1 1 1 1 1 1 1\n", "missing user"},
      {"0 0 1000 0 3000\n1 1 1 1\n", "missing r"},
      {"1 8 200000 0\n1\n", "missing flag"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(run(c.input), -1);
    const std::string err = err_.take();
    EXPECT_EQ(err.rfind(std::string("ERROR: line 1: ") + c.reason + ": ", 0), 0u) << err;
    EXPECT_EQ(result_.take(), "");
    out_.take();
  }
}

// The loop stops at the first unsupported op_type; the lines after it are not
// read.
TEST_F(RunRequestsTest, StopsAtUnsupportedOpType) {
  EXPECT_EQ(run("-1 5\n# comment\n0 12\n0 0 1000 0 3000 1 1 0 0\n"), -1);
  EXPECT_EQ(out_.take(),
            "\n --- op_type: 5\nreport op_type 5 ret 0\n\n --- op_type: 12\n");
  EXPECT_EQ(err_.take(), "ERROR: unsupported op_type: 12\nERROR: req_handler ret: -1\n");
  EXPECT_EQ(result_.take(), std::string("9\n") + kNineZero);
  EXPECT_EQ(proc_vms[0].lv2_at(0).raw, 0u);
}

// A size error switches the diagnostic stream to hexadecimal for the rest of
// the run.
TEST_F(RunRequestsTest, DiagnosticBasePersists) {
  EXPECT_EQ(run("0 3 2000 0\n0 3 1000 0\n0 12\n"), -1);
  EXPECT_EQ(err_.take(),
            "ERROR: unsupported page size: 2000\nERROR: unsupported op_type: c\n"
            "ERROR: req_handler ret: ffffffff\n");
  EXPECT_EQ(result_.take(), "1\n-1\n1\n-1\n");
}

TEST_F(RunRequestsTest, RefusedLineStopsTheRun) {
  EXPECT_EQ(run("-1 5\n\n  \n-1 5\n"), -1);
  const std::string err = err_.take();
  EXPECT_EQ(err.rfind("ERROR: line 3: ", 0), 0u) << err;
  const std::string last = "ERROR: req_handler ret: -1\n";
  ASSERT_GE(err.size(), last.size());
  EXPECT_EQ(err.substr(err.size() - last.size()), last);
  EXPECT_EQ(result_.take(), std::string("9\n") + kNineZero);
}

// A last line without a line feed is still a request; a CRLF file works.
TEST_F(RunRequestsTest, LastLineWithoutLineFeedAndCrlf) {
  EXPECT_EQ(run("0 0 1000 0 3000 1 1 0 0\r\n\r\n0 3 1000 0"), 0);
  EXPECT_EQ(out_.take(),
            "\n --- op_type: 0\nlv0 1\nlv1 1\nlv2 c07\nreport op_type 0 ret 0\n"
            "\n --- op_type: 3\nlv0 1\nlv1 1\nlv2 0\nreport op_type 3 ret 0\n");
  EXPECT_EQ(result_.take(), std::string("9\n0 0\n0 0\n1 0xc07\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n") +
                                "9\n" + kNineZero);
  EXPECT_EQ(err_.take(), "");
}

// Lines of every length from 0 to 99, each of its own bytes, with and
// without a line feed after the last: each comes back whole, however far its
// line feed lies from its start.
TEST(LineReaderTest, LinesOfEveryLength) {
  for (const bool last_feed : {true, false}) {
    std::string input;
    std::vector<std::string> want;
    for (size_t len = 0; len < 100; ++len) {
      std::string line;
      for (size_t i = 0; i < len; ++i) line += static_cast<char>('a' + (len + i) % 26);
      want.push_back(line);
      input += line + "\n";
    }
    if (!last_feed) input.pop_back();
    SCOPED_TRACE(last_feed ? "last line ends in a line feed" : "last line without one");
    LineReader in(input);
    std::string_view line;
    for (const std::string& w : want) {
      ASSERT_TRUE(in.next(line)) << "line of " << w.size() << " bytes";
      EXPECT_EQ(line, w);
      EXPECT_EQ(line.data()[line.size()], '\n');
    }
    EXPECT_FALSE(in.next(line));
  }
}

// ---- the program's command line --------------------------------------------------

namespace {

class PtsimMainTest : public RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    char tmpl[] = "/tmp/ptsim_main_test.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (const char* f : {"/requests", "/result", "/absent"}) unlink((dir_ + f).c_str());
    rmdir(dir_.c_str());
    RequestTest::TearDown();
  }

  int main_with(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return ptsim_main(static_cast<int>(args.size()), argv.data());
  }
  static void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
  }
  static std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
  }
  static bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

  std::string dir_;
};

}  // namespace

// Any argument count but two: the usage line (ending in a space before the
// line feed), status 0, no file touched.
TEST_F(PtsimMainTest, UsageWithWrongArgumentCount) {
  const std::string req = dir_ + "/requests", res = dir_ + "/absent";
  write_file(req, "0 0 1000 0 3000 1 1 0 0\n");
  const std::vector<std::vector<std::string>> arg_lists = {
      {"./prog"}, {"./prog", req}, {"./prog", req, res, "extra"}};
  for (const auto& args : arg_lists) {
    SCOPED_TRACE(args.size());
    EXPECT_EQ(main_with(args), 0);
    EXPECT_EQ(out_.take(), "Usage: ./prog </path/to/input> </path/to/output> \n");
    EXPECT_EQ(err_.take(), "");
    EXPECT_FALSE(exists(res));
  }
  EXPECT_EQ(proc_vms[0].lv2_at(0).raw, 0u);
}

// An existing result file is truncated; the exit status of a run stopped by
// an unsupported op_type is -1 as an 8-bit status.
TEST_F(PtsimMainTest, RunTruncatesResultAndReturnsStatus) {
  const std::string req = dir_ + "/requests", res = dir_ + "/result";
  write_file(req, "0 0 1000 0 3000 1 1 0 0\n0 12\n0 3 1000 0\n");
  write_file(res, std::string(4096, 'x') + "\n");
  EXPECT_EQ(main_with({"ptsim", req, res}), 255);
  EXPECT_EQ(read_file(res), "9\n0 0\n0 0\n1 0xc07\n0 0\n0 0\n0 0\n0 0\n0 0\n0 0\n");
  EXPECT_EQ(out_.take(),
            "\n --- op_type: 0\nlv0 1\nlv1 1\nlv2 c07\nreport op_type 0 ret 0\n"
            "\n --- op_type: 12\n");
  EXPECT_EQ(err_.take(), "ERROR: unsupported op_type: 12\nERROR: req_handler ret: -1\n");

  for (PageTable& t : proc_vms) t.clear();
  write_file(req, "# nothing to do\n\n");
  EXPECT_EQ(main_with({"ptsim", req, res}), 0);
  EXPECT_EQ(read_file(res), "");
  EXPECT_EQ(out_.take(), "");
}
