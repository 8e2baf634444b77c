// Which request lines are undefined input, from the library's own reading
// of each: the parser's refusal and the model's bounds.
#include "base/undefined.h"

#include "driver/driver.h"

namespace ptsim::inspect {

namespace {

// Whether every page an access walks lies in the model, as the library's
// walk checks it: the walk on an empty table of the request's va and size
// writes a diagnostic only when they leave the model (an unmapped page is
// traced, not diagnosed), and changes nothing.
bool access_in_model(const Request& q) {
  static PageTable empty;
  static OutStream trace(OutStream::kDiscard), diag(OutStream::kMemory);
  OutStream* const saved_out = global_out;
  OutStream* const saved_err = global_err;
  global_out = &trace;
  global_err = &diag;
  uint64_t pa = 0;
  empty.walk_page_table(MemAccessReq{q.r, q.w, q.x, q.u}, q.va, q.size, pa);
  global_out = saved_out;
  global_err = saved_err;
  return diag.take().empty();
}

}  // namespace

LineReading read_line(std::string_view line) {
  LineReading r;
  r.skipped = is_skipped_line(line);
  r.length = line.size();
  r.parsed = parse_request(line, r.req, r.why);
  return r;
}

Undefined undefined_input(const LineReading& r) {
  if (r.skipped) {
    // The request loop skips empty lines and comments, as the format says,
    // and a lone carriage return, which the format does not.
    return r.length > 0 && r.parsed == ParseResult::refused && r.why == kWhyWhiteSpace
               ? Undefined::white_space
               : Undefined::none;
  }
  switch (r.parsed) {
    case ParseResult::unsupported_op: return Undefined::none;
    case ParseResult::refused:
      if (r.why == kWhyWhiteSpace) return Undefined::white_space;
      if (r.why == kWhyBadPid) return Undefined::pid;
      return Undefined::malformed;
    case ParseResult::ok: break;
  }
  // Fields an op_type does not take stay zero, inside the model.
  if (!va_in_model(r.req.va)) return Undefined::va;
  if (r.req.op_type == OP_MACC && !access_in_model(r.req)) return Undefined::access;
  return Undefined::none;
}

std::string undefined_text(Undefined u, const LineReading& r) {
  switch (u) {
    case Undefined::none: return "";
    case Undefined::white_space: return "a line of only white space";
    case Undefined::malformed: return "a malformed line (" + r.why + ")";
    case Undefined::pid: return "a pid outside -1..2";
    case Undefined::va: return "a va outside the modelled 8 MiB";
    case Undefined::access: return "an access outside the modelled 8 MiB";
  }
  return "";
}

}  // namespace ptsim::inspect
