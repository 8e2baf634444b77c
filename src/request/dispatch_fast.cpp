// The fast twin of the request handler's steps (dispatch.cpp):
// run_request_fast and req_handler_front write exactly the bytes of
// run_request_plain, make exactly its table changes and flush where it does
// (the fast reader, reader_fast.h, declines every line it does not take).
//
// Tricks, and the figure that pays for each (instructions and simulated
// mispredictions a request, bench/run.py --counts; bench/README.md keeps
// the tables):
// - The common line's request is carried out inline in the request loop
//   (req_handler_front), the others through one out-of-line copy
//   (run_request_fast): about 20 instructions a request.
// - A test of its own for each common maintenance op_type (is_op), accesses
//   passing them all, instead of one jump on every op_type: 0.1 to 0.28
//   mispredictions a request.
// - The fixed text of each op_type's header and of a maintenance trailer
//   that returned 0 copied (OpTexts); an access's digits formatted once for
//   its trace line and its result line.
// - The three tables of a pid -1 request unrolled, and the table a request
//   addressed handed to the result block (report_pts_after).
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fast_paths.h"
#include "format/result_block.h"
#include "format/trace.h"
#include "request/dispatch_fast.h"
#include "request/reader_fast.h"
#include "request/report.h"
#include "request/request.h"

namespace ptsim {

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

// Whether op is want, tested by a branch of its own.  The empty asm says
// that op may have changed (it has not: the asm holds no instruction), so
// the compiler cannot tell that op is the value the previous tests compared
// and cannot merge a chain of such tests into one jump on op.  That jump,
// predicted by its last target, would be missed whenever a request's
// op_type differs from the one before: 0.55 mispredictions a request on
// `mix` and 0.72 on `empty` (bench/README.md), against 0.1 to 0.28 fewer
// with the chain.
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

}  // namespace

void run_request_fast(const Request& q, OutStream& result_stream) {
  run_request(q, static_cast<unsigned>(q.op_type), result_stream);
}

// The common line goes straight from the fast reader to its tables, with no
// reason string made and no second call.  The fast reader comes first: no
// skipped line (empty, a comment, a lone carriage return) is one it takes,
// so the request loop's test for them is made only for the lines it does
// not take.
size_t req_handler_front(std::string_view input, OutStream& result_stream, Request& q) {
  if constexpr (!kFastPaths) return 0;  // every line goes to req_handler_line
  size_t len;
  if (!reader_fast::parse_front(input.data(), q, len)) return 0;
  run_request(q, static_cast<unsigned>(q.op_type), result_stream);
  return len + 1;
}

}  // namespace ptsim
