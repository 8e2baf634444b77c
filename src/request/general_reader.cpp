// The general request reader.
#include "request/general_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "format/ops.h"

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

constexpr char kEnd = kLineEnd;
constexpr bool is_space(char c) { return kChars.space[static_cast<unsigned char>(c)]; }
constexpr int hex_value(char c) { return kChars.hex[static_cast<unsigned char>(c)]; }
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads a line's white-space separated fields in order, each into a value
// of its kind, in one pass over the characters.  The text must end with a
// line feed and hold no other, so that no read needs a bounds check.  A
// partial line's first part is read on through its pieces: each line feed
// met is then the end of a piece, and the next one is fetched there, so a
// field, white space or a number's digits may run on for any length.
// After the first failure every later read fails too, and why() says what
// went wrong.
class FieldReader {
 public:
  FieldReader(const char* text, LinePieces* more) : p_(text), more_(more) {}

  bool ok() const { return !failed_; }

  // Skips white space; true when the line holds nothing more.
  bool at_end() {
    for (;;) {
      while (is_space(*p_)) ++p_;
      if (*p_ != kEnd) return false;
      if (!next_piece()) return true;
    }
  }
  char peek() const { return *p_; }

  // A signed decimal integer that fits in 32 bits, with an optional sign.
  void dec32(std::string_view name, int32_t& dst) {
    if (!start_field(name)) return;
    bool negative = false;
    if (*p_ == '+' || *p_ == '-') negative = *p_++ == '-';
    bool any = false;
    int64_t v = 0;
    for (;;) {
      const char* digits = p_;
      while (is_digit(*p_)) {
        v = v * 10 + (*p_++ - '0');
        if (v > int64_t{1} << 31) return bad(name, kDecKind);
      }
      any |= p_ != digits;
      if (*p_ != kEnd || !next_piece()) break;
    }
    if (negative) v = -v;
    if (!any || !at_field_end() || v > INT32_MAX) return bad(name, kDecKind);
    dst = static_cast<int32_t>(v);
  }

  // An unsigned hexadecimal number that fits in 64 bits, with or without 0x.
  void hex64(std::string_view name, uint64_t& dst) {
    if (!start_field(name)) return;
    bool any = false;  // a digit was read
    if (p_[0] == '0' && (p_[1] == 'x' || p_[1] == 'X')) {
      p_ += 2;
    } else if (p_[0] == '0' && p_[1] == kEnd && more_ != nullptr) {
      // A 0 that ends a piece: an x may follow it in the next one.
      ++p_;
      any = true;
      if (next_piece() && (*p_ == 'x' || *p_ == 'X')) {
        ++p_;
        any = false;
      }
    }
    uint64_t v = 0;
    for (;;) {
      const char* digits = p_;
      int d;
      while ((d = hex_value(*p_)) >= 0) {
        if ((v >> 60) != 0) return bad(name, kHexKind);
        v = (v << 4) | static_cast<uint64_t>(d);
        ++p_;
      }
      any |= p_ != digits;
      if (*p_ != kEnd || !next_piece()) break;
    }
    if (!any || !at_field_end()) return bad(name, kHexKind);
    dst = v;
  }

  // Exactly 0 or 1.
  void boolean(std::string_view name, bool& dst) {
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

  // At a line feed: moves to the next piece of a partial line.  False at
  // the line's end, p_ then still at a line feed.
  bool next_piece() {
    if (more_ == nullptr) return false;
    const char* end;
    if (more_->next_piece(p_, end)) return true;
    more_ = nullptr;
    return false;
  }
  // Skips to the next field; false (and the field is missing) at the end.
  bool start_field(std::string_view name) {
    if (!ok()) return false;
    if (!at_end()) return true;
    failed_ = true;
    failed_field_ = name;
    missing_ = true;
    return false;
  }
  bool at_field_end() {
    while (*p_ == kEnd) {
      if (!next_piece()) return true;
    }
    return is_space(*p_);
  }
  void bad(std::string_view name, const char* kind) {
    failed_ = true;
    failed_field_ = name;
    failed_kind_ = kind;
  }

  const char* p_;
  LinePieces* more_;  // the rest of a partial line; null once it has ended
  bool failed_ = false;
  std::string_view failed_field_;
  const char* failed_kind_ = "";
  bool missing_ = false;
};

// Where a field of each kind goes in a request.
uint64_t& hex_slot(Request& req, FieldSlot slot) {
  return slot == FieldSlot::size ? req.size : slot == FieldSlot::va ? req.va : req.pa;
}
bool& bool_slot(Request& req, FieldSlot slot) {
  switch (slot) {
    case FieldSlot::r: return req.r;
    case FieldSlot::w: return req.w;
    case FieldSlot::x: return req.x;
    case FieldSlot::u: return req.u;
    default: return req.flag;
  }
}

}  // namespace

// Out of line, so that the request loop that calls it for the rare line the
// fast reader does not take is laid out for the fast reader alone.

__attribute__((noinline)) ParseResult parse_general(const char* text, Request& req,
                                                  std::string& why, LinePieces* more) {
  req = Request{};
  FieldReader f(text, more);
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

  const OpFormat& op = op_format(req.op_type);
  for (unsigned i = 0; i < op.n_fields; ++i) {
    const FieldFormat& field = op.fields[i];
    if (field.kind == FieldKind::hex64) {
      f.hex64(field.name, hex_slot(req, field.slot));
    } else {
      f.boolean(field.name, bool_slot(req, field.slot));
    }
  }
  if (f.ok()) return ParseResult::ok;
  why = f.why();
  return ParseResult::refused;
}

PaddedLine::PaddedLine(std::string_view line) {
  if (kLineHeadroom + line.size() + 1 + kLinePadding > sizeof local_) {
    copy_.resize(kLineHeadroom + line.size() + 1 + kLinePadding);
    text_ = copy_.data() + kLineHeadroom;
  }
  std::memset(text_ - kLineHeadroom, 0, kLineHeadroom);
  std::memcpy(text_, line.data(), line.size());
  if (std::memchr(text_, kLineEnd, line.size()) != nullptr) {
    for (size_t i = 0; i < line.size(); ++i) text_[i] = text_[i] == kLineEnd ? ' ' : text_[i];
  }
  text_[line.size()] = kLineEnd;
  std::memset(text_ + line.size() + 1, 0, kLinePadding);
}

ParseResult parse_request_general(std::string_view line, Request& req, std::string& why) {
  const PaddedLine padded(line);
  return parse_general(padded.text(), req, why, nullptr);
}

}  // namespace ptsim
