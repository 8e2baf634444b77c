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
#include "request/dispatch_fast.h"
#include "request/general_reader.h"
#include "request/reader_fast.h"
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

// ---- The rules ------------------------------------------------------------------
// A request carried out as its rules state it, each line formatted as it is
// written: what the build without fast paths runs, and what
// run_request_fast (dispatch_fast.cpp) writes byte for byte.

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

// A parsed request of a supported op_type, carried out by the fast twin or
// by the rules.
void run_request(const Request& q, OutStream& result_stream) {
  if constexpr (kFastPaths) return run_request_fast(q, result_stream);
  run_request_plain(q, result_stream);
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

// The header; the operation on the addressed table or on each of the three
// in turn, the trailer with the sum of their statuses and the result block;
// or, for an access, each process's walk with its trace line and its result
// line (the same pa serving all three).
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
  run_request(q, result_stream);
  return 0;
}

int32_t req_handler(std::string_view line, OutStream& result_stream, uint64_t line_no) {
  Request q;
  std::string why;
  const ParseResult parsed = parse_request(line, q, why);
  return req_handler_parsed(line, parsed, q, why, result_stream, line_no);
}

// Out of line: the request loop calls it only for the lines req_handler_front
// does not take, and is laid out for that one.
__attribute__((noinline)) int32_t req_handler_line(std::string_view line,
                                                   OutStream& result_stream, uint64_t line_no,
                                                   LinePieces& rest) {
  Request q;
  if constexpr (kFastPaths) {
    if (reader_fast::parse_simple(line.data(), line.size(), q)) {
      run_request(q, result_stream);
      return 0;
    }
  }
  if (is_skipped_line(line)) return 0;
  return req_handler_general(line, q, result_stream, line_no, rest);
}

}  // namespace ptsim
