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
// line.
constexpr bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r' && c != kEnd); }

// What the reader makes of a byte, with one look-up: a hexadecimal digit's
// value (a decimal digit's is below 10), or one of the classes above the
// digits.  White space and the line feed, the bytes that end a field, are
// the two classes above every other byte.
enum ByteClass : uint8_t { kOtherByte = 16, kSpaceByte, kFeedByte };

// The class of each byte by its value.
struct ByteTable {
  uint8_t of[256] = {};
  constexpr ByteTable() {
    for (int i = 0; i < 256; ++i) {
      const char c = static_cast<char>(i);
      of[i] = c == kEnd ? kFeedByte : is_space(c) ? kSpaceByte : kOtherByte;
    }
    for (int d = 0; d < 10; ++d) of['0' + d] = static_cast<uint8_t>(d);
    for (int d = 0; d < 6; ++d) {
      of['a' + d] = static_cast<uint8_t>(10 + d);
      of['A' + d] = static_cast<uint8_t>(10 + d);
    }
  }
};
constexpr ByteTable kBytes;

// The class of c.
constexpr unsigned byte_class(char c) { return kBytes.of[static_cast<unsigned char>(c)]; }

// The next piece of a partial line's rest, null once the line has ended.
// Out of line: the reader's position never has its address taken, and stays
// in a register.
[[gnu::noinline]] const char* fetch_piece(LinePieces& more) {
  const char *begin, *end;
  return more.next_piece(begin, end) ? begin : nullptr;
}

// True when a number's first run of hexadecimal digits, from first to end,
// has at most 16 after its leading zeros: the number fits in 64 bits.
bool fits_hex64(const char* first, const char* end) {
  while (*first == '0') ++first;
  return end - first <= 16;
}

// What reading a field found.
enum class Field { ok, missing, bad };

// Reads a line's white-space separated fields in order, each into a value
// of its kind, in one pass over the characters.  The text must end with a
// line feed and hold no other, so that no read needs a bounds check.  A
// partial line's first part is read on through its pieces: each line feed
// met is then the end of a piece, and the next one is fetched there, so a
// field, white space or a number's digits may run on for any length.  Each
// read says whether it found its field, and the caller stops at the first
// that did not.  A field's read passes over the white space byte that ends
// it.  The reads are always inlined, so that the position stays in a
// register through a line.
class FieldReader {
 public:
  FieldReader(const char* text, LinePieces* more) : p_(text), more_(more) {}

  // Passes over white space to the next field; the class of its first
  // byte, kFeedByte when the line holds nothing more.
  [[gnu::always_inline]] unsigned next_field() {
    unsigned cls = byte_class(*p_);
    if (cls < kSpaceByte) return cls;  // most fields start right after the last one's end
    for (;;) {
      while (cls == kSpaceByte) cls = byte_class(*++p_);
      if (cls != kFeedByte || !next_piece()) return cls;
      cls = byte_class(*p_);
    }
  }
  // The byte the next field starts with, after next_field found one.
  char peek() const { return *p_; }

  // A signed decimal integer that fits in 32 bits, with an optional sign.
  [[gnu::always_inline]] Field dec32(int32_t& dst) {
    unsigned cls = byte_class(*p_);
    char sign = 0;
    if (cls >= 10) {  // not at a digit: white space first, a sign, or no number
      cls = next_field();
      if (cls == kFeedByte) return Field::missing;
      sign = *p_;
      if (sign == '-' || sign == '+') {
        ++p_;
        if (!digit_follows(10)) return Field::bad;
        cls = byte_class(*p_);
      }
    }
    int64_t v = 0;
    if (!read_dec_run(v, cls)) return Field::bad;
    while (!passed_space(cls)) {
      if (cls != kFeedByte) return Field::bad;
      if (!next_piece()) break;  // the line's end
      cls = byte_class(*p_);
      if (!read_dec_run(v, cls)) return Field::bad;
    }
    if (sign == '-') v = -v;
    if (v > INT32_MAX) return Field::bad;
    dst = static_cast<int32_t>(v);
    return Field::ok;
  }

  // An unsigned hexadecimal number that fits in 64 bits, with or without 0x.
  [[gnu::always_inline]] Field hex64(uint64_t& dst) {
    unsigned cls = byte_class(*p_);
    if (cls == 0 || cls >= 16) {  // a 0, perhaps of 0x; white space first; or no number
      cls = next_field();
      if (cls == kFeedByte) return Field::missing;
      if (cls == 0) {
        if (p_[1] == 'x' || p_[1] == 'X') {
          p_ += 2;
          if (!digit_follows(16)) return Field::bad;
          cls = byte_class(*p_);
        } else if (p_[1] == kEnd && more_ != nullptr) {
          // A 0 that ends a piece: an x may follow it in the next one.
          ++p_;
          if (next_piece() && (*p_ == 'x' || *p_ == 'X')) {
            ++p_;
            if (!digit_follows(16)) return Field::bad;
          }
          cls = byte_class(*p_);
        }
      }
    }
    // Each run of digits (the first, then any that later pieces go on with)
    // is read without a check of the value's width, and the run's length is
    // checked after it: the number fits while it has at most 16 digits after
    // its leading zeros.
    uint64_t v = 0;
    const char* const digits = p_;
    read_hex_run(v, cls);
    if (p_ - digits > 16 && !fits_hex64(digits, p_)) return Field::bad;
    while (!passed_space(cls)) {
      if (cls != kFeedByte) return Field::bad;
      if (!next_piece()) break;  // the line's end
      const size_t room = v == 0 ? 16 : 16 - hex_digits(v);  // the digits v may still take
      const char* const run = p_;
      cls = byte_class(*p_);
      read_hex_run(v, cls);
      const size_t n = static_cast<size_t>(p_ - run);
      // While v is 0, the run's own leading zeros take no room either.
      if (n > room && (room < 16 || !fits_hex64(run, p_))) return Field::bad;
    }
    dst = v;
    return Field::ok;
  }

  // Exactly 0 or 1.
  [[gnu::always_inline]] Field boolean(bool& dst) {
    unsigned cls = byte_class(*p_);
    if (cls > 1) {  // white space first, or no 0 or 1
      cls = next_field();
      if (cls == kFeedByte) return Field::missing;
      if (cls > 1) return Field::bad;
    }
    ++p_;
    if (!at_field_end()) return Field::bad;
    dst = cls != 0;
    return Field::ok;
  }

 private:
  // Reads on the run of decimal digits at p_, the first of class cls, into
  // v; false once v passes 2^31.  cls is then the class of the byte after
  // the run.
  [[gnu::always_inline]] bool read_dec_run(int64_t& v, unsigned& cls) {
    size_t n = 0;
    while (cls < 10) {
      v = v * 10 + cls;
      if (v > int64_t{1} << 31) return false;
      cls = byte_class(p_[++n]);
    }
    p_ += n;
    return true;
  }
  // Reads on the run of hexadecimal digits at p_, the first of class cls,
  // into v, with no check of its width; cls is then the class of the byte
  // after it.
  [[gnu::always_inline]] void read_hex_run(uint64_t& v, unsigned& cls) {
    size_t n = 0;
    while (cls < 16) {
      v = v << 4 | cls;
      cls = byte_class(p_[++n]);
    }
    p_ += n;
  }
  // The hexadecimal digits of v, which is not zero.
  static size_t hex_digits(uint64_t v) {
    return (67 - static_cast<size_t>(__builtin_clzll(v))) / 4;
  }

  // At a line feed: moves to the next piece of a partial line.  False at
  // the line's end, p_ then still at a line feed.
  [[gnu::always_inline]] bool next_piece() {
    if (more_ == nullptr) return false;
    const char* const next = fetch_piece(*more_);
    if (next == nullptr) {
      more_ = nullptr;
      return false;
    }
    p_ = next;
    return true;
  }
  // After a sign or 0x: true when a digit below limit follows, in this
  // piece or a later one.  (A number without either needs no such check:
  // when its field starts with no digit, its empty run of digits ends at a
  // byte that ends no number, and it is refused there.)
  [[gnu::always_inline]] bool digit_follows(unsigned limit) {
    while (*p_ == kEnd) {
      if (!next_piece()) return false;
    }
    return byte_class(*p_) < limit;
  }
  // True when the field ends at p_: at white space, which is passed over,
  // or at the line's end.
  [[gnu::always_inline]] bool at_field_end() {
    unsigned cls = byte_class(*p_);
    while (!passed_space(cls)) {
      if (cls != kFeedByte) return false;
      if (!next_piece()) break;  // the line's end
      cls = byte_class(*p_);
    }
    return true;
  }
  // True at white space, of class cls at p_, which is passed over.
  [[gnu::always_inline]] bool passed_space(unsigned cls) {
    if (cls != kSpaceByte) return false;
    ++p_;
    return true;
  }

  const char* p_;
  LinePieces* more_;  // the rest of a partial line; null once it has ended
};

// Where a field of each slot goes in a request, indexed by FieldSlot.
constexpr uint64_t Request::*kHexSlots[] = {&Request::size, &Request::va, &Request::pa};
constexpr bool Request::*kBoolSlots[] = {&Request::r, &Request::w, &Request::x, &Request::u,
                                         &Request::flag};
static_assert(static_cast<int>(FieldSlot::pa) == 2 && static_cast<int>(FieldSlot::r) == 3 &&
              static_cast<int>(FieldSlot::flag) == 7);

// The field whose reader stopped a line, and what it found; no field when
// every field was read.
struct Stop {
  const FieldFormat* field = nullptr;
  Field found = Field::ok;
};

// Reads the fields of op_type Op after pid and op_type, from the I-th on, as
// op_format lists them, each into its slot of req, up to the first that its
// reader does not find.  Made for each op_type, so that each field is read
// by its kind's reader into its slot with no look-up of either.
template <int32_t Op, unsigned I = 0>
[[gnu::always_inline]] inline Stop read_fields(FieldReader& f, Request& req) {
  constexpr const OpFormat& op = op_format(Op);
  if constexpr (I == op.n_fields) {
    return {};
  } else {
    constexpr const FieldFormat& field = op.fields[I];
    constexpr unsigned slot = static_cast<unsigned>(field.slot);
    Field found;
    if constexpr (field.kind == FieldKind::hex64) {
      found = f.hex64(req.*kHexSlots[slot]);
    } else {
      found = f.boolean(req.*kBoolSlots[slot - static_cast<unsigned>(FieldSlot::r)]);
    }
    if (found != Field::ok) return {&field, found};
    return read_fields<Op, I + 1>(f, req);
  }
}

// Why a field was refused: missing, or not of its kind.
std::string refusal(const FieldFormat& field, Field found) {
  if (found == Field::missing) return "missing " + std::string(field.name);
  return std::string(field.name) + (field.kind == FieldKind::hex64
                                        ? " is not a 64-bit hexadecimal number"
                                        : " is not 0 or 1");
}
// Why pid or op_type, named name, was refused.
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
  if (f.next_field() == kFeedByte) {
    why = kWhyWhiteSpace;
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
    why = kWhyBadPid;
    return ParseResult::refused;
  }

  Stop stop;
  static_assert(NUM_OPS == 11, "each op_type has its case here");
  switch (req.op_type) {
    case OP_MAP: stop = read_fields<OP_MAP>(f, req); break;
    case OP_SWAP_IN: stop = read_fields<OP_SWAP_IN>(f, req); break;
    case OP_UPDATE_ATTRIBUTE: stop = read_fields<OP_UPDATE_ATTRIBUTE>(f, req); break;
    case OP_UNMAP: stop = read_fields<OP_UNMAP>(f, req); break;
    case OP_SWAP_OUT: stop = read_fields<OP_SWAP_OUT>(f, req); break;
    case OP_SWAP_OUT_ALL: stop = read_fields<OP_SWAP_OUT_ALL>(f, req); break;
    case OP_SPLIT: stop = read_fields<OP_SPLIT>(f, req); break;
    case OP_SPLIT_ALL: stop = read_fields<OP_SPLIT_ALL>(f, req); break;
    case OP_PROMOTE: stop = read_fields<OP_PROMOTE>(f, req); break;
    case OP_PROMOTE_ALL: stop = read_fields<OP_PROMOTE_ALL>(f, req); break;
    case OP_MACC: stop = read_fields<OP_MACC>(f, req); break;
    default: __builtin_unreachable();  // op_type was checked above
  }
  if (stop.field == nullptr) return ParseResult::ok;
  why = refusal(*stop.field, stop.found);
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
