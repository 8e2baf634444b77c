// The output stream: number forms, the persistent base, buffer boundaries
// and the ordering of a diagnostic stream tied to the trace.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "stream/out_stream.h"

using namespace ptsim;

TEST(OutStreamNumbers, FormsInEachBase) {
  struct Case {
    bool in_hex;
    bool show_base;
    uint64_t value;
    const char* want;
  };
  const Case cases[] = {
      {false, false, 0, "0"},
      {false, false, 9, "9"},
      {false, false, 10, "10"},
      {false, false, 99, "99"},
      {false, false, 100, "100"},
      {false, false, UINT64_MAX, "18446744073709551615"},
      {true, false, 0, "0"},
      {true, false, 0xf, "f"},
      {true, false, 0x10, "10"},
      {true, false, 0xabc, "abc"},
      {true, false, 0x100, "100"},
      {true, false, UINT64_MAX, "ffffffffffffffff"},
      {true, true, 0, "0"},  // zero never takes the prefix
      {true, true, 0xc07, "0xc07"},
      {false, true, 16, "16"},  // nor does a decimal number
  };
  for (const Case& c : cases) {
    OutStream s;
    s.set_show_base(c.show_base);
    if (c.in_hex) s << hex;
    s << c.value;
    EXPECT_EQ(s.take(), c.want) << c.value;
  }
}

TEST(OutStreamNumbers, SignedValuesInHexAreTwosComplement) {
  OutStream s;
  s << int32_t{-1} << " " << int32_t{INT32_MIN} << " " << hex << int32_t{-1} << " "
    << int32_t{-4} << " " << int32_t{326} << " " << int32_t{INT32_MIN};
  EXPECT_EQ(s.take(), "-1 -2147483648 ffffffff fffffffc 146 80000000");
}

TEST(OutStreamNumbers, FixedBaseTextLeavesTheBaseAlone) {
  OutStream s;
  s << hex << dec_text(255) << " " << uint64_t{255} << " " << dec << hex_text(255) << " "
    << uint64_t{255};
  EXPECT_EQ(s.take(), "255 ff 0xff 255");
}

TEST(OutStreamBase, PersistsAcrossInsertionsAndBursts) {
  OutStream s;
  s << hex;
  OutStream::Burst(s) << "a " << uint64_t{26} << lf;
  EXPECT_TRUE(s.hex_mode());
  s << uint64_t{26} << lf;
  OutStream::Burst(s) << dec << uint64_t{26} << lf;
  EXPECT_FALSE(s.hex_mode());
  s << uint64_t{26} << lf;
  EXPECT_EQ(s.take(), "a 1a\n1a\n26\n26\n");
}

// Every kind of number writes the same bytes on the stream and in a burst,
// in either base and show-base setting; and a burst, which cannot flush,
// takes no flushing line end.
template <class S, class P>
concept Writes = requires(S& s, const P& p) { s << p; };
static_assert(Writes<OutStream, LineFlush> && !Writes<OutStream::Burst, LineFlush>);
static_assert(Writes<OutStream::Burst, LineFeed> && !Writes<OutStream::Burst, unsigned>);

TEST(OutStreamNumbers, StreamAndBurstWriteEveryKindAlike) {
  struct Case {
    bool in_hex, show_base;
    const char* want;  // uint64 int32 hex_text dec_text hex_digits bare_hex hex_pair base_of
  };
  const Case cases[] = {
      {false, false, "3054 -4 0xbee 3054 bee bee 0a |"},
      {true, false, "bee fffffffc 0xbee 3054 bee bee 0a |"},
      {true, true, "0xbee 0xfffffffc 0xbee 3054 0xbee bee 0a 0x|"},
      {false, true, "3054 -4 0xbee 3054 0xbee bee 0a 0x|"},
  };
  for (const Case& c : cases) {
    OutStream plain, burst;
    for (OutStream* s : {&plain, &burst}) {
      s->set_show_base(c.show_base);
      *s << (c.in_hex ? hex : dec);
    }
    const uint64_t v = 0xbee;
    plain << v << " " << int32_t{-4} << " " << hex_text(v) << " " << dec_text(v) << " "
          << hex_digits(v) << " " << bare_hex(v) << " " << hex_pair(10) << " " << base_of(v)
          << "|";
    OutStream::Burst(burst) << v << " " << int32_t{-4} << " " << hex_text(v) << " "
                            << dec_text(v) << " " << hex_digits(v) << " " << bare_hex(v) << " "
                            << hex_pair(10) << " " << base_of(v) << "|";
    EXPECT_EQ(plain.take(), c.want);
    EXPECT_EQ(burst.take(), c.want);
  }
}

// Many pieces through a small buffer: every path near the buffer's end
// (short pieces, numbers, bursts, fixed-size copies, long strings) must
// give the same bytes as plain formatting.
TEST(OutStreamBuffer, SmallBufferKeepsEveryByte) {
  OutStream s(OutStream::kMemory, 1);  // the smallest buffer the stream allows
  std::string want;
  const std::string long_piece(1000, 'x');
  const char line[] = "9 0x123\n................................................";
  char tmp[64];
  for (uint64_t i = 0; i < 5000; ++i) {
    const uint64_t v = i * 0x9e3779b97f4a7c15ull;
    switch (i % 6) {
      case 0:
        s << "lv0 " << hex << v << lf;
        std::snprintf(tmp, sizeof tmp, "lv0 %" PRIx64 "\n", v);
        want += tmp;
        break;
      case 1:
        s << dec << v << ' ';
        want += std::to_string(v);
        want += ' ';
        break;
      case 2:
        OutStream::Burst(s) << "check " << hex << v << " err " << int32_t{-4} << dec << lf;
        std::snprintf(tmp, sizeof tmp, "check %" PRIx64 " err fffffffc\n", v);
        want += tmp;
        break;
      case 3:
        s.put_upto<48>(line, 8);
        want += "9 0x123\n";
        break;
      case 4:
        s << std::string_view(long_piece);
        want += long_piece;
        break;
      default:
        s << int32_t{-static_cast<int32_t>(i)} << lf;
        want += '-';
        want += std::to_string(i);
        want += '\n';
        break;
    }
  }
  EXPECT_EQ(s.take(), want);
}

TEST(OutStreamBuffer, DiscardedBytesAreGone) {
  OutStream s(OutStream::kDiscard);
  s << "anything " << uint64_t{1} << endl;
  EXPECT_TRUE(s.flush());
  EXPECT_EQ(s.take(), "");
}

// A trace and a diagnostic stream on one file: the bytes arrive in the
// order they were written, though the trace is buffered.
TEST(OutStreamTie, DiagnosticsAndTraceKeepProgramOrder) {
  char path[] = "/tmp/ptsim_tie_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  {
    OutStream trace(fd, 1 << 16);
    OutStream diag(fd, 1 << 12);
    diag.tie_as_diagnostics(&trace);
    trace << "t1 " << uint64_t{1} << lf;
    diag << "ERROR: d1 " << hex << uint64_t{255} << endl;
    trace << "t2" << lf << "t3" << lf;
    OutStream::Burst(diag) << "d2" << lf;
    trace << "t4" << lf;
    diag << "d3 " << std::string_view("x") << endl;
    trace << "t5" << lf;
    EXPECT_TRUE(trace.flush());
  }
  std::string got;
  char buf[256];
  FILE* f = std::fopen(path, "r");
  ASSERT_NE(f, nullptr);
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) got.append(buf, n);
  std::fclose(f);
  ::close(fd);
  std::remove(path);
  EXPECT_EQ(got, "t1 1\nERROR: d1 ff\nt2\nt3\nd2\nt4\nd3 x\nt5\n");
}

TEST(OutStreamErrors, AFailedWriteIsReportedAndKept) {
  const int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  {
    OutStream s(fd);
    s << "lost" << lf;
    EXPECT_FALSE(s.flush());
    EXPECT_EQ(s.error(), ENOSPC);
    s << "more" << lf;
    EXPECT_FALSE(s.flush());  // the failure stays reported
  }
  ::close(fd);
}
