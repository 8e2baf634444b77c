// The formats' one definitions against their users: the op table against
// both request readers, the result-block reader against its writer.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "format/ops.h"
#include "format/refusals.h"
#include "format/result_block.h"
#include "request/general_reader.h"
#include "request/request.h"
#include "page_table/page_table.h"
#include "test_support.h"

using namespace ptsim;

namespace {

// The value a request holds for a field's slot.
uint64_t slot_value(const Request& q, FieldSlot slot) {
  switch (slot) {
    case FieldSlot::size: return q.size;
    case FieldSlot::va: return q.va;
    case FieldSlot::pa: return q.pa;
    case FieldSlot::r: return q.r;
    case FieldSlot::w: return q.w;
    case FieldSlot::x: return q.x;
    case FieldSlot::u: return q.u;
    case FieldSlot::flag: return q.flag;
  }
  return ~uint64_t{0};
}

// A line of op's fields in the table's order: hexadecimal field k holds
// 0x1000 * (k + 1) + k, boolean field k holds k % 2 == 0 (so neighbours
// differ and any swap of two fields shows).
std::string line_of(int op, unsigned n_fields, bool long_form) {
  const OpFormat& f = op_format(op);
  std::string line = "2 " + std::to_string(op);
  for (unsigned k = 0; k < n_fields; ++k) {
    line += ' ';
    if (f.fields[k].kind == FieldKind::hex64) {
      char buf[32];
      std::snprintf(buf, sizeof buf, long_form ? "0x%X" : "%x", 0x1000 * (k + 1) + k);
      line += buf;
    } else {
      line += k % 2 == 0 ? '1' : '0';
    }
  }
  return line;
}

TEST(OpTableTest, BothReadersTakeEachFieldWhereTheTableSays) {
  for (int op = 0; op <= OP_LAST; ++op) {
    const OpFormat& f = op_format(op);
    for (const bool long_form : {false, true}) {  // the fast reader's form, and the general's
      const std::string line = line_of(op, f.n_fields, long_form);
      Request fast, general;
      std::string why;
      ASSERT_EQ(parse_request(line, fast, why), ParseResult::ok) << line << ": " << why;
      ASSERT_EQ(parse_request_general(line, general, why), ParseResult::ok) << line;
      for (const Request* q : {&fast, &general}) {
        EXPECT_EQ(q->op_type, op);
        for (unsigned k = 0; k < f.n_fields; ++k) {
          const uint64_t want =
              f.fields[k].kind == FieldKind::hex64 ? 0x1000 * (k + 1) + k : k % 2 == 0;
          EXPECT_EQ(slot_value(*q, f.fields[k].slot), want) << line << " field " << k;
        }
        // Every slot the op does not take stays zero.
        for (unsigned s = 0; s <= unsigned(FieldSlot::flag); ++s) {
          if (!f.takes(FieldSlot(s))) {
            EXPECT_EQ(slot_value(*q, FieldSlot(s)), 0u) << line;
          }
        }
      }
    }
  }
}

TEST(OpTableTest, RefusalsNameTheTablesFields) {
  for (int op = 0; op <= OP_LAST; ++op) {
    const OpFormat& f = op_format(op);
    for (unsigned k = 0; k < f.n_fields; ++k) {
      const std::string name(f.fields[k].name);
      Request q;
      std::string why;
      // The line cut before field k: that field is missing.
      ASSERT_EQ(parse_request(line_of(op, k, false), q, why), ParseResult::refused);
      EXPECT_EQ(why, "missing " + name);
      // Field k of the wrong kind: a letter where a digit must be.
      std::string bad = line_of(op, k, false) + " g";
      ASSERT_EQ(parse_request(bad, q, why), ParseResult::refused) << bad;
      EXPECT_EQ(why.substr(0, name.size() + 4), name + " is ") << bad;
    }
  }
}

TEST(OpTableTest, NamesAndNumbersAreDistinct) {
  std::set<std::string_view> names;
  for (const OpFormat& f : kOpFormats) names.insert(f.name);
  EXPECT_EQ(names.size(), size_t{NUM_OPS});
  std::set<int32_t> numbers;
  for (const Refusal& r : kRefusals) numbers.insert(r.number);
  EXPECT_EQ(numbers.size(), std::size(kRefusals));
  OutStream s;
  s << hex << kSwapInValid << " " << dec << kSplitTable;
  EXPECT_EQ(s.take(), "handle_swap_in:156 ERROR. do_split_hugepage:516 ERROR.");
}

// ---- Result block -------------------------------------------------------------

TEST(ResultBlockReader, ReadsBackWhatTheWritersWrite) {
  const LevelSummary summaries[] = {
      {0, 0}, {1, 0xc07}, {2, 0}, {9, 1}, {10, 0xffffffffffffffffull}, {99, 2}, {100, 0x30},
      {999, 0x400}, {1000, 0x5000}, {2047, 6}, {2048, 0x180e}, {2049, 0x7},
      {4096, 0x10}, {uint64_t{1} << 40, 0x8000000000000000ull}};
  for (const LevelSummary& s : summaries) {
    char buf[64];
    const std::string mem(buf, put_summary_line(buf, s));
    OutStream stream;
    stream.set_show_base(true);
    write_summary_line(stream, s);
    EXPECT_EQ(stream.take(), mem);
    ASSERT_EQ(mem.back(), '\n');
    LevelSummary back{7, 7};
    ASSERT_TRUE(read_summary_line(std::string_view(mem).substr(0, mem.size() - 1), back)) << mem;
    EXPECT_EQ(back, s) << mem;
  }
  struct Access {
    int32_t ret;
    uint64_t pa;
    const char* line;  // by hand
  };
  for (const Access& a : {Access{0, 0, "0 0"}, Access{0, 0x5234, "0 0x5234"},
                          Access{-4, 0x5234, "-4"}, Access{-1, 0, "-1"},
                          Access{0, ~uint64_t{0}, "0 0xffffffffffffffff"},
                          Access{-30, 0, "-30"}}) {
    OutStream stream;
    stream.set_show_base(true);
    write_access_line(stream, a.ret, a.pa);
    EXPECT_EQ(stream.take(), std::string(a.line) + "\n");
    int32_t ret = 1;
    uint64_t pa = 1;
    ASSERT_TRUE(read_access_line(a.line, ret, pa)) << a.line;
    EXPECT_EQ(ret, a.ret);
    EXPECT_EQ(pa, a.ret == 0 ? a.pa : 0);
  }
}

TEST(ResultBlockReader, RefusesFormsTheWriterNeverWrites) {
  LevelSummary s;
  int32_t ret = 0, n = 0;
  uint64_t pa = 0;
  for (const char* line : {"", "0", "00 0", "1 0x0", "1 0XC", "1 c07", "1 0x0c07", "+1 0",
                           "1  0x1", "1 0x1 ", "-1 0", "1 0x10000000000000000"}) {
    EXPECT_FALSE(read_summary_line(line, s)) << '"' << line << '"';
  }
  for (const char* line : {"-0", "0", "0 5234", "0 0x", "1 0x1", "+4", "-2147483649", "4"}) {
    EXPECT_FALSE(read_access_line(line, ret, pa)) << '"' << line << '"';
  }
  for (const char* line : {"2", "09", "-1", "10", ""}) EXPECT_FALSE(read_block_header(line, n));
  EXPECT_FALSE(read_failure_line("-2"));
  EXPECT_TRUE(read_failure_line("-1"));
}

// The block the tables write, read back, gives each table's summaries; a
// failed request's block reads as failed; a cut block reads as nothing.
TEST(ResultBlockReader, ReadsTheTablesBlock) {
  OutStream trace, diag;
  StreamRedirect redirect(trace, diag);
  for (PageTable& t : proc_vms) t.clear();
  proc_vms[0].handle_map(PAGE_SIZE, 0, 0x3000, PTEAttribute(PTE_V), PTEAttribute(0x07));
  proc_vms[2].handle_map(PAGE_SIZE, 0x1000, 0x3000, PTEAttribute(PTE_V), PTEAttribute(0x07));
  OutStream result;
  result.set_show_base(true);
  report_pts(result, 0);
  report_pts(result, -3);
  const std::string text = result.take();
  SummaryBlock b;
  const size_t first = read_summary_block(text, b);
  ASSERT_EQ(first, text.size() - 5);  // the failed block is "1\n-1\n"
  EXPECT_FALSE(b.failed);
  EXPECT_EQ(b.levels[0][LV2], (LevelSummary{1, 0xc07}));
  EXPECT_EQ(b.levels[1][LV2], (LevelSummary{0, 0}));
  EXPECT_EQ(b.levels[2][LV2], (LevelSummary{1, 0x180e}));
  EXPECT_EQ(b.levels[2][LV0], (LevelSummary{0, 0}));
  EXPECT_EQ(read_summary_block(std::string_view(text).substr(first), b), 5u);
  EXPECT_TRUE(b.failed);
  EXPECT_EQ(read_summary_block(std::string_view(text).substr(0, first - 1), b), 0u);
  for (PageTable& t : proc_vms) t.clear();
}

}  // namespace
