// Carrying a parsed request out on the process tables: its header, the
// operation on one table or all three, its trailer and its result lines.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fast_paths.h"
#include "format/diagnostics.h"
#include "format/result_block.h"
#include "format/trace.h"
#include "request/fast_reader.h"
#include "request/general_reader.h"
#include "request/report.h"
#include "request/request.h"

namespace ptsim {

PTEAttribute leaf_attr_of(const Request& req) {
  return PTEAttribute(static_cast<uint8_t>(PTE_V | (req.r ? PTE_R : 0) | (req.w ? PTE_W : 0) |
                                           (req.x ? PTE_X : 0) | (req.u ? PTE_U : 0)));
}

// Comments have their # in the first column.  A lone carriage return is the
// empty line of a file with CRLF line ends.
bool is_skipped_line(std::string_view line) {
  return line.empty() || line[0] == '#' || line == "\r";
}

namespace {

// The fixed text of each supported op_type's header ("\n --- op_type: N\n")
// and of its trailer when the request returned 0 ("report op_type N ret
// 0\n"; maintenance only, and its op_type reads the same in either base):
// each is then one copy, with no formatting and no branch on the op_type.
// The header is the same 16 bytes for every op_type, its text up to the
// op_type and one byte more, then the op_type's own 4 bytes from that byte
// on: its digits, the line feed, and in the last byte the header's length.
struct OpTexts {
  static constexpr size_t kSize = 32;
  static constexpr size_t kTailAt = 15;  // where the op_type's digits start
  char header_lead[16] = {};
  char header_tail[OP_LAST + 1][4] = {};
  char trailer[OP_LAST + 1][kSize] = {};
  uint8_t trailer_len[OP_LAST + 1] = {};
  constexpr OpTexts() {
    size_t n = append(header_lead, 0, "\n");
    if (append(header_lead, n, trace::kHeader) != kTailAt) throw "header text";
    for (int op = 0; op <= OP_LAST; ++op) {
      const char digits[2] = {static_cast<char>('0' + op % 10), '\0'};
      char* const tail = header_tail[op];
      n = 0;
      if (op >= 10) tail[n++] = static_cast<char>('0' + op / 10);
      n = append(tail, n, digits);
      n = append(tail, n, "\n");
      tail[3] = static_cast<char>(kTailAt + n);
      n = append(trailer[op], 0, trace::kTrailer);
      n = append(trailer[op], n, digits);
      n = append(trailer[op], n, trace::kTrailerRet);
      trailer_len[op] = static_cast<uint8_t>(append(trailer[op], n, "0\n"));
    }
  }
  static constexpr size_t append(char* to, size_t n, const char* text) {
    while (*text != '\0') to[n++] = *text++;
    return n;
  }
};
constexpr OpTexts kOpTexts;

// Runs a maintenance request on its table or all three, sums what they
// return and writes the trailer and the result block.
template <class Operation>
void run_maintenance(const Request& q, OutStream& result_stream, Operation operation) {
  int32_t ret = 0;
  const PageTable* changed = proc_vms;
  if (q.pid != -1) {
    PageTable& table = proc_vms[q.pid];
    changed = &table;
    ret = operation(table);
  } else {
    // Unrolled: a loop of one or three turns would end with a branch the
    // predictor often misses.
    ret += operation(proc_vms[0]);
    ret += operation(proc_vms[1]);
    ret += operation(proc_vms[2]);
  }
  OutStream& out = *global_out;
  if (ret == 0) {
    const size_t op = static_cast<size_t>(q.op_type);
    OutStream::Burst(out).fixed(kOpTexts.trailer[op], kOpTexts.trailer_len[op]);
  } else {
    OutStream::Burst(out) << trace::kTrailer << q.op_type << trace::kTrailerRet << ret << lf;
  }
  report_pts_after(result_stream, ret, *changed);
}

// Runs an access on its table or all three: one trace line and one result
// line each.
__attribute__((always_inline)) inline void run_access(const Request& q, OutStream& result_stream) {
  OutStream& out = *global_out;
  const MemAccessReq req{q.r, q.w, q.x, q.u};
  uint64_t pa = 0;  // shared by every process of the request
  const auto access = [&](PageTable& table) __attribute__((always_inline)) {
    const int32_t ret = table.walk_page_table(req, q.va, q.size, pa);
    if (ret != 0) {
      OutStream::Burst(out) << dec << trace::kAccessFailed << ret << lf;
      report_macc(result_stream, ret, pa);
      return;
    }
    // The trace line and the result line show the same digits: they are
    // formatted once, and copied to both from a word of their own.  (Copied
    // from the trace, they would be read back over the line feed stored
    // after them, which the processor cannot forward to the read: it would
    // wait for all the pending stores to be written.)  The result line is
    // report_macc's for ret 0.
    char digits[16];
    const size_t n = static_cast<size_t>(number_text::write_hex(digits, pa) - digits);
    (OutStream::Burst(out) << trace::kAccessOk << hex).fixed(digits, n) << lf;
    write_access_pass(result_stream, pa, digits, n);
  };
  if (q.pid != -1) {
    access(proc_vms[q.pid]);
  } else {  // unrolled, as in run_maintenance
    access(proc_vms[0]);
    access(proc_vms[1]);
    access(proc_vms[2]);
  }
}

// The header of a request of the supported op_type op, as a piece of a
// burst; write_header writes it to the trace, leaving the trace in decimal.
struct HeaderText {
  unsigned op;
  char* write(char* p, NumberStyle) const {
    const char(&tail)[4] = kOpTexts.header_tail[op];
    std::memcpy(p, kOpTexts.header_lead, 16);
    std::memcpy(p + OpTexts::kTailAt, tail, 4);
    return p + static_cast<unsigned char>(tail[3]);
  }
};
__attribute__((always_inline)) inline void write_header(unsigned op) {
  OutStream::Burst(*global_out) << dec << HeaderText{op};
}

// Whether op is want, tested by a branch of its own: the empty asm hides that
// op is the value the previous tests compared, so the compiler cannot merge
// a chain of such tests into one jump on op.
__attribute__((always_inline)) inline bool is_op(unsigned& op, int32_t want) {
  asm("" : "+r"(op));
  return op == static_cast<unsigned>(want);
}

// Writes the header of a parsed request of a supported op_type and carries
// it out on its tables.  The op_type comes as well as q, in a register: the
// tests of it then wait for no load of q's stored copy.
//
// Each common maintenance op_type has a test of its own, taken only for it,
// and accesses, the usual request, pass them all.  A request then costs one
// test that goes its rarer way only when it is a maintenance request, where
// one jump on the op_type, predicted by its last target, is missed whenever
// the op_type differs from the last request's.  The rare op_types share one
// jump.
__attribute__((always_inline)) inline void run_request(const Request& q, unsigned op,
                                                       OutStream& result_stream) {
  if (op > unsigned{OP_LAST}) __builtin_unreachable();
  write_header(op);
  const auto run = [&](auto operation) { run_maintenance(q, result_stream, operation); };
  if (is_op(op, OP_MAP)) [[unlikely]] {
    return run([&](PageTable& t) {
      const PTEAttribute table_attr(PTE_V);
      return t.handle_map(q.size, q.va, q.pa, table_attr, leaf_attr_of(q));
    });
  }
  if (is_op(op, OP_SWAP_IN)) [[unlikely]] {
    return run([&](PageTable& t) { return t.handle_swap_in(q.size, q.va); });
  }
  if (is_op(op, OP_SWAP_OUT)) [[unlikely]] {
    return run([&](PageTable& t) { return t.handle_swap_out(q.size, q.va); });
  }
  if (is_op(op, OP_UNMAP)) [[unlikely]] {
    return run([&](PageTable& t) { return t.handle_unmap(q.size, q.va); });
  }
  if (is_op(op, OP_UPDATE_ATTRIBUTE)) [[unlikely]] {
    return run([&](PageTable& t) {
      return t.handle_update_attribute(q.size, q.va, leaf_attr_of(q));
    });
  }
  if (is_op(op, OP_MACC)) [[likely]] return run_access(q, result_stream);
  switch (op) {
    case OP_SWAP_OUT_ALL: return run([](PageTable& t) { return t.handle_swap_out_all(); });
    case OP_SPLIT: return run([&](PageTable& t) { return t.handle_split(q.size, q.va); });
    case OP_SPLIT_ALL: return run([&](PageTable& t) { return t.handle_split_all(q.size); });
    case OP_PROMOTE:
      return run([&](PageTable& t) { return t.handle_promote(q.size, q.va, q.flag); });
    case OP_PROMOTE_ALL:
      return run([&](PageTable& t) { return t.handle_promote_all(q.size, q.flag); });
    default: __builtin_unreachable();
  }
}

// ---- The plain request handler ----------------------------------------------
// A request carried out as its rules state it, each line formatted as it is
// written: what the build without fast paths runs, and what run_request
// above writes byte for byte.

// The operation of maintenance request q on one table, and its status.
int32_t carry_out_plain(PageTable& t, const Request& q) {
  switch (q.op_type) {
    case OP_MAP: return t.handle_map(q.size, q.va, q.pa, PTEAttribute(PTE_V), leaf_attr_of(q));
    case OP_SWAP_IN: return t.handle_swap_in(q.size, q.va);
    case OP_UPDATE_ATTRIBUTE: return t.handle_update_attribute(q.size, q.va, leaf_attr_of(q));
    case OP_UNMAP: return t.handle_unmap(q.size, q.va);
    case OP_SWAP_OUT: return t.handle_swap_out(q.size, q.va);
    case OP_SWAP_OUT_ALL: return t.handle_swap_out_all();
    case OP_SPLIT: return t.handle_split(q.size, q.va);
    case OP_SPLIT_ALL: return t.handle_split_all(q.size);
    case OP_PROMOTE: return t.handle_promote(q.size, q.va, q.flag);
    case OP_PROMOTE_ALL: return t.handle_promote_all(q.size, q.flag);
    default: return -1;  // not a maintenance op_type
  }
}

// run_request out of line, for the lines that req_handler_front does not
// take; that one has it inlined, and saves the call and the registers saved
// for it.  Without fast paths, every request comes here.
__attribute__((noinline)) void run_request_outline(const Request& q, unsigned op,
                                                   OutStream& result_stream) {
  if constexpr (kFastPaths) {
    run_request(q, op, result_stream);
  } else {
    run_request_plain(q, result_stream);
  }
}

// Writes line as a quoted, escaped excerpt: diagnostics stay one short line
// whatever bytes the request file holds.  cut: line is the first part of a
// partial line, whose length is not known.
void write_quoted(OutStream& out, std::string_view line, bool cut) {
  constexpr size_t kMaxShown = 80;
  static const char kDigits[] = "0123456789abcdef";
  out << '"';
  const size_t shown = line.size() < kMaxShown ? line.size() : kMaxShown;
  for (size_t i = 0; i < shown; ++i) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    if (c == '"' || c == '\\') {
      out << '\\' << static_cast<char>(c);
    } else if (c >= 0x20 && c < 0x7f) {
      out << static_cast<char>(c);
    } else {
      const char esc[4] = {'\\', 'x', kDigits[c >> 4], kDigits[c & 0xf]};
      out << std::string_view(esc, 4);
    }
  }
  out << '"';
  if (cut) {
    out << "... (at least " << dec_text(line.size()) << " bytes)";
  } else if (shown < line.size()) {
    out << "... (" << dec_text(line.size()) << " bytes)";
  }
}


// req_handler_line for a line the fast reader did not take.
int32_t req_handler_general(std::string_view line, Request& q, OutStream& result_stream,
                            uint64_t line_no, LinePieces& rest) {
  std::string why;  // empty strings allocate nothing; only a refusal fills it
  const bool cut = rest.partial();
  const ParseResult parsed = parse_general(line.data(), q, why, cut ? &rest : nullptr);
  return req_handler_parsed(line, parsed, q, why, result_stream, line_no, cut);
}

}  // namespace

// The plain request handler (see above, and request.h).
void run_request_plain(const Request& q, OutStream& result_stream) {
  OutStream& out = *global_out;
  OutStream::Burst(out) << dec << lf << trace::kHeader << q.op_type << lf;
  const int first = q.pid == -1 ? 0 : q.pid, last = q.pid == -1 ? NUM_PROCS - 1 : q.pid;
  if (q.op_type == OP_MACC) {
    const MemAccessReq req{q.r, q.w, q.x, q.u};
    uint64_t pa = 0;  // shared by every process of the request
    for (int p = first; p <= last; ++p) {
      const int32_t ret = proc_vms[p].walk_page_table(req, q.va, q.size, pa);
      if (ret == 0) {
        OutStream::Burst(out) << trace::kAccessOk << hex << bare_hex(pa) << lf;
      } else {
        OutStream::Burst(out) << dec << trace::kAccessFailed << ret << lf;
      }
      report_macc(result_stream, ret, pa);
    }
    return;
  }
  int32_t ret = 0;
  for (int p = first; p <= last; ++p) ret += carry_out_plain(proc_vms[p], q);
  OutStream::Burst(out) << trace::kTrailer << q.op_type << trace::kTrailerRet << ret << lf;
  report_pts(result_stream, ret);
}

int32_t req_handler_parsed(std::string_view line, ParseResult parsed, const Request& q,
                           const std::string& why, OutStream& result_stream, uint64_t line_no,
                           bool cut) {
  OutStream& out = *global_out;
  if (parsed == ParseResult::refused) {
    OutStream& err = *global_err;
    err << "ERROR: line " << dec_text(line_no) << ": " << why << ": ";
    write_quoted(err, line, cut);
    err << endl;
    return -1;
  }

  if (parsed == ParseResult::unsupported_op) {
    OutStream::Burst(out) << dec << lf << trace::kHeader << q.op_type << lf;
    *global_err << diag::kUnsupportedOpType << q.op_type << endl;
    return -1;
  }
  run_request_outline(q, static_cast<unsigned>(q.op_type), result_stream);
  return 0;
}

int32_t req_handler(std::string_view line, OutStream& result_stream, uint64_t line_no) {
  Request q;
  std::string why;
  const ParseResult parsed = parse_request(line, q, why);
  return req_handler_parsed(line, parsed, q, why, result_stream, line_no);
}

// The common line goes straight from the fast reader to its tables, with no
// reason string made and no second call.  The fast reader comes first: no
// skipped line (empty, a comment, a lone carriage return) is one it takes,
// so the request loop's test for them is made only for the lines it does
// not take.
size_t req_handler_front(std::string_view input, OutStream& result_stream, Request& q) {
  if constexpr (!kFastPaths) return 0;  // every line goes to req_handler_line
  size_t len;
  if (!fast_reader::parse_front(input.data(), q, len)) return 0;
  run_request(q, static_cast<unsigned>(q.op_type), result_stream);
  return len + 1;
}

// Out of line: the request loop calls it only for the lines req_handler_front
// does not take, and is laid out for that one.
__attribute__((noinline)) int32_t req_handler_line(std::string_view line,
                                                   OutStream& result_stream, uint64_t line_no,
                                                   LinePieces& rest) {
  Request q;
  if constexpr (kFastPaths) {
    if (fast_reader::parse_simple(line.data(), line.size(), q)) {
      run_request_outline(q, static_cast<unsigned>(q.op_type), result_stream);
      return 0;
    }
  }
  if (is_skipped_line(line)) return 0;
  return req_handler_general(line, q, result_stream, line_no, rest);
}

}  // namespace ptsim
