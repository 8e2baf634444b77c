// A request line carried out on the process tables: the entry points of the
// request loop (the driver) and of the kit.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "format/ops.h"
#include "page_table/page_table.h"
#include "request/line_input.h"

namespace ptsim {


// One request line's fields.  Fields an op_type does not take stay zero.
struct Request {
  int32_t pid = 0;
  int32_t op_type = 0;
  uint64_t size = 0;
  uint64_t va = 0;
  uint64_t pa = 0;
  bool r = false, w = false, x = false, u = false;  // map/attribute permissions,
                                                    // or read/write/exec/user for macc
  bool flag = false;                                // promote flag
};

enum class ParseResult {
  ok,
  unsupported_op,  // pid and op_type read, op_type outside 0-10
  refused,         // malformed line or pid outside -1..2; `why` says which
};

// Two of the reasons a refusal gives, which tools tell apart from those of a
// malformed line: a line of white space alone, and a pid outside -1..2.
inline constexpr std::string_view kWhyWhiteSpace = "line holds only white space";
inline constexpr std::string_view kWhyBadPid = "pid is not -1, 0, 1 or 2";

// Reads one request line.  On `refused`, why names the problem.
ParseResult parse_request(std::string_view line, Request& req, std::string& why);

// True for the lines the request loop skips: empty lines, comments (a # in
// the first column) and lines holding only a carriage return.
bool is_skipped_line(std::string_view line);

// The flag byte of a leaf built from the request's r, w, x, u: v always set,
// g, a and d clear.
PTEAttribute leaf_attr_of(const Request& req);

// Handles one request line: traces it, runs it on one table or all three and
// writes its block to result_stream.  Returns 0 when the line was carried out
// (whatever the operations returned), -1 when it was refused (unsupported
// op_type, malformed line, bad pid).  line_no names the line in diagnostics.
int32_t req_handler(std::string_view line, OutStream& result_stream, uint64_t line_no = 0);

// One line of the request loop, read by LineReader: the byte after the line
// is a line feed, followed by kLinePadding readable bytes, and the line
// holds no line feed, so it is parsed where it lies.  When the reader
// handed out only the line's first part (rest.partial()), the fields are
// read on through rest as far as the request needs; the bytes after them
// are left unread.  0 and nothing done for a line the loop skips (empty, a
// comment with its # in the first column, a lone carriage return),
// otherwise req_handler's result.
int32_t req_handler_line(std::string_view line, OutStream& result_stream, uint64_t line_no,
                         LinePieces& rest);

// The request loop's common line, before LineReader has handed it out:
// input is the input it has read and not handed out (LineReader::buffered),
// followed by bytes as buffered promises them: no line feed among them.
// When the fast reader takes its first line whole, that line is carried out
// as req_handler_line would carry it out (it is no line the loop skips) and
// the bytes it took, the line and its line feed, are returned; otherwise 0,
// with nothing done, and the line is left for req_handler_line.  q is where
// the line's request is put: the loop's own, so that it is not made anew
// for every line.
size_t req_handler_front(std::string_view input, OutStream& result_stream, Request& q);

// parse_request for a line handed out by LineReader, as req_handler_line
// parses it.
ParseResult parse_request_line(std::string_view line, LinePieces& rest, Request& req,
                               std::string& why);

// req_handler for a line already parsed by parse_request: parsed, q and why
// are what it gave.  cut says that line is only the first part of the line
// (a partial line), which a refusal then says.
int32_t req_handler_parsed(std::string_view line, ParseResult parsed, const Request& q,
                           const std::string& why, OutStream& result_stream, uint64_t line_no,
                           bool cut = false);

// Carries out the parsed request q of a supported op_type by its rules alone,
// each line formatted as it is written: the header; then, on the addressed
// table or on each of the three in turn, a maintenance request's operation,
// followed by the trailer with the sum of their statuses and the result
// block, or an access's walk, each followed by its trace line and its result
// line.  The same bytes as the request handler's fast path; what a build
// without fast paths runs for every request.
void run_request_plain(const Request& q, OutStream& result_stream);

// Writes a maintenance request's block: 9 and the nine summary lines for ret
// 0, otherwise the two lines 1 and -1.
void report_pts(OutStream& stream, const int32_t& ret);
// Writes one access line: ret, and for ret 0 the physical address.
void report_macc(OutStream& stream, const int32_t& ret, const uint64_t& pa);

}  // namespace ptsim
