// The general request reader.
#include "request/general_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "format/ops.h"

namespace ptsim {

namespace {

constexpr char kEnd = kLineEnd;

// White space as the C library knows it, but the line feed, which ends a
// line.  Every byte above the space is no white space: a field's characters
// take one comparison.
constexpr bool is_space(char c) {
  return c <= ' ' && (c == ' ' || (c >= '\t' && c <= '\r' && c != kEnd));
}
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The value of each hexadecimal digit by byte value, -1 for any other byte.
struct HexTable {
  int8_t value[256] = {};
  constexpr HexTable() {
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int d = 0; d < 10; ++d) value['0' + d] = static_cast<int8_t>(d);
    for (int d = 0; d < 6; ++d) {
      value['a' + d] = static_cast<int8_t>(10 + d);
      value['A' + d] = static_cast<int8_t>(10 + d);
    }
  }
};
constexpr HexTable kHex;
constexpr int hex_value(char c) { return kHex.value[static_cast<unsigned char>(c)]; }

// What reading a field found.
enum class Field { ok, missing, bad };

// Reads a line's white-space separated fields in order, each into a value
// of its kind, in one pass over the characters.  The text must end with a
// line feed and hold no other, so that no read needs a bounds check.  A
// partial line's first part is read on through its pieces: each line feed
// met is then the end of a piece, and the next one is fetched there, so a
// field, white space or a number's digits may run on for any length.  Each
// read says whether it found its field, and the caller stops at the first
// that did not.
class FieldReader {
 public:
  FieldReader(const char* text, LinePieces* more) : p_(text), more_(more) {}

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
  Field dec32(int32_t& dst) {
    if (at_end()) return Field::missing;
    bool negative = false;
    if (*p_ == '+' || *p_ == '-') negative = *p_++ == '-';
    bool any = false;
    int64_t v = 0;
    for (;;) {
      const char* const digits = p_;
      for (; is_digit(*p_); ++p_) {
        v = v * 10 + (*p_ - '0');
        if (v > int64_t{1} << 31) return Field::bad;
      }
      any |= p_ != digits;
      if (*p_ != kEnd || !next_piece()) break;
    }
    if (negative) v = -v;
    if (!any || !at_number_end() || v > INT32_MAX) return Field::bad;
    dst = static_cast<int32_t>(v);
    return Field::ok;
  }

  // An unsigned hexadecimal number that fits in 64 bits, with or without 0x.
  Field hex64(uint64_t& dst) {
    if (at_end()) return Field::missing;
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
      const char* const digits = p_;
      for (int d; (d = hex_value(*p_)) >= 0; ++p_) {
        if ((v >> 60) != 0) return Field::bad;
        v = (v << 4) | static_cast<uint64_t>(d);
      }
      any |= p_ != digits;
      if (*p_ != kEnd || !next_piece()) break;
    }
    if (!any || !at_number_end()) return Field::bad;
    dst = v;
    return Field::ok;
  }

  // Exactly 0 or 1.
  Field boolean(bool& dst) {
    if (at_end()) return Field::missing;
    const char c = *p_++;
    if ((c != '0' && c != '1') || !at_field_end()) return Field::bad;
    dst = c == '1';
    return Field::ok;
  }

 private:
  // At a line feed: moves to the next piece of a partial line.  False at
  // the line's end, p_ then still at a line feed.
  bool next_piece() {
    if (more_ == nullptr) return false;
    const char* end;
    if (more_->next_piece(p_, end)) return true;
    more_ = nullptr;
    return false;
  }
  // True when the field ends at p_: at white space, or at the line's end.
  bool at_field_end() {
    while (*p_ == kEnd) {
      if (!next_piece()) return true;
    }
    return is_space(*p_);
  }
  // at_field_end after a number's digits, whose loop has moved on through
  // every piece that ended in them: a line feed here is the line's end.
  bool at_number_end() const { return *p_ == kEnd || is_space(*p_); }

  const char* p_;
  LinePieces* more_;  // the rest of a partial line; null once it has ended
};

// Where a field of each slot goes in a request, indexed by FieldSlot.
constexpr uint64_t Request::*kHexSlots[] = {&Request::size, &Request::va, &Request::pa};
constexpr bool Request::*kBoolSlots[] = {&Request::r, &Request::w, &Request::x, &Request::u,
                                         &Request::flag};
static_assert(static_cast<int>(FieldSlot::pa) == 2 && static_cast<int>(FieldSlot::r) == 3 &&
              static_cast<int>(FieldSlot::flag) == 7);

// Why a field was refused: missing, or not of its kind.
std::string refusal(std::string_view name, FieldKind kind, Field found) {
  if (found == Field::missing) return "missing " + std::string(name);
  return std::string(name) + (kind == FieldKind::hex64 ? " is not a 64-bit hexadecimal number"
                                                       : " is not 0 or 1");
}
std::string dec_refusal(std::string_view name, Field found) {
  if (found == Field::missing) return "missing " + std::string(name);
  return std::string(name) + " is not a 32-bit decimal integer";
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
  Field found = f.dec32(req.pid);
  if (found != Field::ok) {
    why = dec_refusal("pid", found);
    return ParseResult::refused;
  }
  found = f.dec32(req.op_type);
  if (found != Field::ok) {
    why = dec_refusal("op_type", found);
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
    const unsigned slot = static_cast<unsigned>(field.slot);
    found = field.kind == FieldKind::hex64 ? f.hex64(req.*kHexSlots[slot])
                                           : f.boolean(req.*kBoolSlots[slot - static_cast<unsigned>(FieldSlot::r)]);
    if (found != Field::ok) {
      why = refusal(field.name, field.kind, found);
      return ParseResult::refused;
    }
  }
  return ParseResult::ok;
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
