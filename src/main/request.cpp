// Parsing one request line and carrying it out on the process tables.
#include "request.h"

#include <cstdint>
#include <cstring>

namespace ptsim {

namespace {

// Character classes of the request format, by byte value: white space as
// the C library knows it (but the line feed, which ends a line), and the
// value of a hexadecimal digit.
struct CharTable {
  bool space[256] = {};
  int8_t hex[256] = {};
  constexpr CharTable() {
    for (int i = 0; i < 256; ++i) hex[i] = -1;
    for (char s : {' ', '\t', '\v', '\f', '\r'}) space[static_cast<unsigned char>(s)] = true;
    for (int d = 0; d < 10; ++d) hex['0' + d] = static_cast<int8_t>(d);
    for (int d = 0; d < 6; ++d) {
      hex['a' + d] = static_cast<int8_t>(10 + d);
      hex['A' + d] = static_cast<int8_t>(10 + d);
    }
  }
};
constexpr CharTable kChars;

constexpr char kEnd = '\n';  // follows every line the reader sees
constexpr bool is_space(char c) { return kChars.space[static_cast<unsigned char>(c)]; }
constexpr int hex_value(char c) { return kChars.hex[static_cast<unsigned char>(c)]; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a line's white-space separated fields in order, each into a value
// of its kind, in one pass over the characters.  The text must end with a
// line feed and hold no other, so that no read needs a bounds check.
// After the first failure every later read fails too, and why() says what
// went wrong.
class FieldReader {
 public:
  explicit FieldReader(const char* text) : p_(text) {}

  bool ok() const { return failed_field_ == nullptr; }

  // Skips white space; true when the line holds nothing more.
  bool at_end() {
    while (is_space(*p_)) ++p_;
    return *p_ == kEnd;
  }
  char peek() const { return *p_; }

  // A signed decimal integer that fits in 32 bits, with an optional sign.
  void dec32(const char* name, int32_t& dst) {
    if (!start_field(name)) return;
    bool negative = false;
    if (*p_ == '+' || *p_ == '-') negative = *p_++ == '-';
    const char* digits = p_;
    int64_t v = 0;
    while (is_digit(*p_)) {
      v = v * 10 + (*p_++ - '0');
      if (v > int64_t{1} << 31) return bad(name, kDecKind);
    }
    if (negative) v = -v;
    if (p_ == digits || !at_field_end() || v > INT32_MAX) return bad(name, kDecKind);
    dst = static_cast<int32_t>(v);
  }

  // An unsigned hexadecimal number that fits in 64 bits, with or without 0x.
  void hex64(const char* name, uint64_t& dst) {
    if (!start_field(name)) return;
    if (p_[0] == '0' && (p_[1] == 'x' || p_[1] == 'X')) p_ += 2;
    const char* digits = p_;
    uint64_t v = 0;
    int d;
    while ((d = hex_value(*p_)) >= 0) {
      if ((v >> 60) != 0) return bad(name, kHexKind);
      v = (v << 4) | static_cast<uint64_t>(d);
      ++p_;
    }
    if (p_ == digits || !at_field_end()) return bad(name, kHexKind);
    dst = v;
  }

  // Exactly 0 or 1.
  void boolean(const char* name, bool& dst) {
    if (!start_field(name)) return;
    const char c = *p_++;
    if ((c != '0' && c != '1') || !at_field_end()) return bad(name, kBoolKind);
    dst = c == '1';
  }

  std::string why() const {
    if (ok()) return {};
    std::string s = missing_ ? "missing " : "";
    s += failed_field_;
    if (!missing_) s += failed_kind_;
    return s;
  }

 private:
  static constexpr const char* kDecKind = " is not a 32-bit decimal integer";
  static constexpr const char* kHexKind = " is not a 64-bit hexadecimal number";
  static constexpr const char* kBoolKind = " is not 0 or 1";

  // Skips to the next field; false (and the field is missing) at the end.
  bool start_field(const char* name) {
    if (!ok()) return false;
    if (!at_end()) return true;
    failed_field_ = name;
    missing_ = true;
    return false;
  }
  bool at_field_end() const { return *p_ == kEnd || is_space(*p_); }
  void bad(const char* name, const char* kind) {
    failed_field_ = name;
    failed_kind_ = kind;
  }

  const char* p_;
  const char* failed_field_ = nullptr;
  const char* failed_kind_ = "";
  bool missing_ = false;
};


// parse_request for text that ends with a line feed and holds no other.
ParseResult parse_terminated(const char* text, Request& req, std::string& why) {
  req = Request{};
  FieldReader f(text);
  if (f.at_end()) {
    why = "line holds only white space";
    return ParseResult::refused;
  }
  if (f.peek() == '#') {
    why = "a comment's # must be in the first column";
    return ParseResult::refused;
  }
  f.dec32("pid", req.pid);
  f.dec32("op_type", req.op_type);
  if (!f.ok()) {
    why = f.why();
    return ParseResult::refused;
  }
  if (req.op_type < 0 || req.op_type > OP_LAST) return ParseResult::unsupported_op;
  if (req.pid < -1 || req.pid >= NUM_PROCS) {
    why = "pid is not -1, 0, 1 or 2";
    return ParseResult::refused;
  }

  switch (req.op_type) {
    case OP_MAP:
      f.hex64("size", req.size); f.hex64("va", req.va); f.hex64("pa", req.pa);
      f.boolean("r", req.r); f.boolean("w", req.w); f.boolean("x", req.x); f.boolean("u", req.u);
      break;
    case OP_UPDATE_ATTRIBUTE:
      f.hex64("size", req.size); f.hex64("va", req.va);
      f.boolean("r", req.r); f.boolean("w", req.w); f.boolean("x", req.x); f.boolean("u", req.u);
      break;
    case OP_MACC:
      f.hex64("size", req.size); f.hex64("va", req.va);
      f.boolean("read", req.r); f.boolean("write", req.w);
      f.boolean("exec", req.x); f.boolean("user", req.u);
      break;
    case OP_SWAP_IN:
    case OP_UNMAP:
    case OP_SWAP_OUT:
    case OP_SPLIT:
      f.hex64("size", req.size); f.hex64("va", req.va);
      break;
    case OP_SWAP_OUT_ALL:
      break;
    case OP_SPLIT_ALL:
      f.hex64("size", req.size);
      break;
    case OP_PROMOTE:
      f.hex64("size", req.size); f.hex64("va", req.va); f.boolean("flag", req.flag);
      break;
    case OP_PROMOTE_ALL:
      f.hex64("size", req.size); f.boolean("flag", req.flag);
      break;
  }
  if (f.ok()) return ParseResult::ok;
  why = f.why();
  return ParseResult::refused;
}

}  // namespace

ParseResult parse_request(std::string_view line, Request& req, std::string& why) {
  // The reader wants the line followed by a line feed.  A line feed inside
  // the line (the request loop never passes one) is white space like any.
  char local[256];
  std::string copy;
  char* text = local;
  if (line.size() >= sizeof local) {
    copy.resize(line.size() + 1);
    text = copy.data();
  }
  std::memcpy(text, line.data(), line.size());
  if (std::memchr(text, kEnd, line.size()) != nullptr) {
    for (size_t i = 0; i < line.size(); ++i) text[i] = text[i] == kEnd ? ' ' : text[i];
  }
  text[line.size()] = kEnd;
  return parse_terminated(text, req, why);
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

int32_t req_handler_parsed(std::string_view line, ParseResult parsed, const Request& q,
                           const std::string& why, OutStream& result_stream, uint64_t line_no) {
  OutStream& out = *global_out;
  if (parsed == ParseResult::refused) {
    OutStream& err = *global_err;
    err << "ERROR: line " << dec_text(line_no) << ": " << why << ": ";
    write_quoted(err, line);
    err << endl;
    return -1;
  }

  OutStream::Burst(out) << dec << lf << " --- op_type: " << q.op_type << lf;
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
        OutStream::Burst(out) << dec << "access failed err: " << ret << lf;
      } else {
        OutStream::Burst(out) << "access OK, pa: 0x" << hex << pa << lf;
      }
      report_macc(result_stream, ret, pa);
    }
    return 0;
  }

  int32_t ret = 0;
  for (int p = first; p <= last; ++p) ret += run_maintenance(proc_vms[p], q);
  OutStream::Burst(out) << "report op_type " << q.op_type << " ret " << ret << lf;
  report_pts(result_stream, ret);
  return 0;
}

int32_t req_handler(std::string_view line, OutStream& result_stream, uint64_t line_no) {
  Request q;
  std::string why;
  const ParseResult parsed = parse_request(line, q, why);
  return req_handler_parsed(line, parsed, q, why, result_stream, line_no);
}

int32_t req_handler_terminated(std::string_view line, OutStream& result_stream, uint64_t line_no) {
  Request q;
  std::string why;  // empty strings allocate nothing; only a refusal fills it
  const ParseResult parsed = parse_terminated(line.data(), q, why);
  return req_handler_parsed(line, parsed, q, why, result_stream, line_no);
}

}  // namespace ptsim
