// Parsing one request line and carrying it out on the process tables.
#include "request.h"

#include <charconv>
#include <type_traits>

namespace ptsim {

namespace {

constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The white-space separated fields of a line, one at a time.
class Fields {
 public:
  explicit Fields(std::string_view line) : rest_(line) {}

  // Stores the next field in tok; false when the line has no more.
  bool next(std::string_view& tok) {
    size_t i = 0;
    while (i < rest_.size() && is_space(rest_[i])) ++i;
    size_t j = i;
    while (j < rest_.size() && !is_space(rest_[j])) ++j;
    tok = rest_.substr(i, j - i);
    rest_.remove_prefix(j);
    return !tok.empty();
  }

 private:
  std::string_view rest_;
};

// A signed decimal integer that fits in 32 bits, with an optional sign.
bool parse_dec_i32(std::string_view tok, int32_t& out) {
  if (!tok.empty() && tok[0] == '+') tok.remove_prefix(1);
  size_t digits_at = (!tok.empty() && tok[0] == '-') ? 1 : 0;
  if (tok.size() <= digits_at || !is_digit(tok[digits_at])) return false;
  auto [ptr, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), out);
  return ec == std::errc() && ptr == tok.data() + tok.size();
}

// An unsigned hexadecimal number that fits in 64 bits, with or without 0x.
bool parse_hex_u64(std::string_view tok, uint64_t& out) {
  if (tok.size() >= 2 && tok[0] == '0' && (tok[1] == 'x' || tok[1] == 'X')) tok.remove_prefix(2);
  if (tok.empty()) return false;
  auto [ptr, ec] = std::from_chars(tok.data(), tok.data() + tok.size(), out, 16);
  return ec == std::errc() && ptr == tok.data() + tok.size();
}

bool parse_bool(std::string_view tok, bool& out) {
  if (tok != "0" && tok != "1") return false;
  out = tok == "1";
  return true;
}

// Reads the next field into dst, its kind given by dst's type (int32_t:
// decimal, uint64_t: hexadecimal, bool: 0 or 1); on failure says why.
template <typename T>
bool take(Fields& fields, const char* name, T& dst, std::string& why) {
  std::string_view tok;
  if (!fields.next(tok)) {
    why = std::string("missing ") + name;
    return false;
  }
  bool ok = false;
  const char* expected = "";
  if constexpr (std::is_same_v<T, int32_t>) {
    ok = parse_dec_i32(tok, dst);
    expected = "a 32-bit decimal integer";
  } else if constexpr (std::is_same_v<T, uint64_t>) {
    ok = parse_hex_u64(tok, dst);
    expected = "a 64-bit hexadecimal number";
  } else {
    ok = parse_bool(tok, dst);
    expected = "0 or 1";
  }
  if (!ok) why = std::string(name) + " is not " + expected;
  return ok;
}

}  // namespace

ParseResult parse_request(std::string_view line, Request& req, std::string& why) {
  req = Request{};
  Fields f(line);
  {
    std::string_view probe;
    Fields g(line);
    if (!g.next(probe)) {
      why = "line holds only white space";
      return ParseResult::refused;
    }
    if (probe[0] == '#') {
      why = "a comment's # must be in the first column";
      return ParseResult::refused;
    }
  }
  if (!take(f, "pid", req.pid, why) ||
      !take(f, "op_type", req.op_type, why))
    return ParseResult::refused;
  if (req.op_type < 0 || req.op_type > OP_LAST) return ParseResult::unsupported_op;
  if (req.pid < -1 || req.pid >= NUM_PROCS) {
    why = "pid is not -1, 0, 1 or 2";
    return ParseResult::refused;
  }

  bool ok = true;
  auto hex64 = [&](const char* name, uint64_t& dst) {
    ok = ok && take(f, name, dst, why);
  };
  auto boolean = [&](const char* name, bool& dst) {
    ok = ok && take(f, name, dst, why);
  };
  switch (req.op_type) {
    case OP_MAP:
      hex64("size", req.size), hex64("va", req.va), hex64("pa", req.pa);
      boolean("r", req.r), boolean("w", req.w), boolean("x", req.x), boolean("u", req.u);
      break;
    case OP_UPDATE_ATTRIBUTE:
      hex64("size", req.size), hex64("va", req.va);
      boolean("r", req.r), boolean("w", req.w), boolean("x", req.x), boolean("u", req.u);
      break;
    case OP_MACC:
      hex64("size", req.size), hex64("va", req.va);
      boolean("read", req.r), boolean("write", req.w), boolean("exec", req.x),
          boolean("user", req.u);
      break;
    case OP_SWAP_IN:
    case OP_UNMAP:
    case OP_SWAP_OUT:
    case OP_SPLIT:
      hex64("size", req.size), hex64("va", req.va);
      break;
    case OP_SWAP_OUT_ALL:
      break;
    case OP_SPLIT_ALL:
      hex64("size", req.size);
      break;
    case OP_PROMOTE:
      hex64("size", req.size), hex64("va", req.va), boolean("flag", req.flag);
      break;
    case OP_PROMOTE_ALL:
      hex64("size", req.size), boolean("flag", req.flag);
      break;
  }
  return ok ? ParseResult::ok : ParseResult::refused;
}

PTEAttribute leaf_attr_of(const Request& req) {
  return PTEAttribute(static_cast<uint8_t>(PTE_V | (req.r ? PTE_R : 0) | (req.w ? PTE_W : 0) |
                                           (req.x ? PTE_X : 0) | (req.u ? PTE_U : 0)));
}

namespace {

// Runs one maintenance request on one table.
int32_t run_maintenance(PageTable& t, const Request& q) {
  const PTEAttribute table_attr(PTE_V);
  switch (q.op_type) {
    case OP_MAP: return t.handle_map(q.size, q.va, q.pa, table_attr, leaf_attr_of(q));
    case OP_SWAP_IN: return t.handle_swap_in(q.size, q.va);
    case OP_UPDATE_ATTRIBUTE: return t.handle_update_attribute(q.size, q.va, leaf_attr_of(q));
    case OP_UNMAP: return t.handle_unmap(q.size, q.va);
    case OP_SWAP_OUT: return t.handle_swap_out(q.size, q.va);
    case OP_SWAP_OUT_ALL: return t.handle_swap_out_all();
    case OP_SPLIT: return t.handle_split(q.size, q.va);
    case OP_SPLIT_ALL: return t.handle_split_all(q.size);
    case OP_PROMOTE: return t.handle_promote(q.size, q.va, q.flag);
    case OP_PROMOTE_ALL: return t.handle_promote_all(q.size, q.flag);
    default: return -1;
  }
}

// Writes line as a quoted, escaped excerpt: diagnostics stay one short line
// whatever bytes the request file holds.
void write_quoted(OutStream& out, std::string_view line) {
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
  if (shown < line.size()) out << "... (" << dec_text(line.size()) << " bytes)";
}

}  // namespace

int32_t req_handler(std::string_view line, OutStream& result_stream, uint64_t line_no) {
  Request q;
  std::string why;
  const ParseResult parsed = parse_request(line, q, why);
  OutStream& out = *global_out;
  if (parsed == ParseResult::refused) {
    OutStream& err = *global_err;
    err << "ERROR: line " << dec_text(line_no) << ": " << why << ": ";
    write_quoted(err, line);
    err << endl;
    return -1;
  }

  out << dec << lf << " --- op_type: " << q.op_type << lf;
  if (parsed == ParseResult::unsupported_op) {
    *global_err << "ERROR: unsupported op_type: " << q.op_type << endl;
    return -1;
  }

  const int first = q.pid == -1 ? 0 : q.pid;
  const int last = q.pid == -1 ? NUM_PROCS - 1 : q.pid;
  if (q.op_type == OP_MACC) {
    const MemAccessReq req{q.r, q.w, q.x, q.u};
    uint64_t pa = 0;  // shared by every process of the request
    for (int p = first; p <= last; ++p) {
      const int32_t ret = proc_vms[p].walk_page_table(req, q.va, q.size, pa);
      if (ret != 0) {
        out << dec << "access failed err: " << ret << lf;
      } else {
        out << "access OK, pa: 0x" << hex << pa << lf;
      }
      report_macc(result_stream, ret, pa);
    }
    return 0;
  }

  int32_t ret = 0;
  for (int p = first; p <= last; ++p) ret += run_maintenance(proc_vms[p], q);
  out << "report op_type " << q.op_type << " ret " << ret << lf;
  report_pts(result_stream, ret);
  return 0;
}

}  // namespace ptsim
