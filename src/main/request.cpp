// Parsing one request line and carrying it out on the process tables.
#include "request.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "driver.h"
#include "format/result_block.h"
#include "format/trace.h"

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


// The fast path of the parser, for the lines nearly every request file
// holds: fields separated by single spaces, every field the op_type takes
// within the first kWindow bytes, the pid in the first column (0, 1, 2 or
// -1) and an op_type of 0-10, each with the fewest digits, hexadecimal
// fields of 1-8 digits without 0x and booleans of one digit.  One pass of
// 16-byte comparisons marks the line's spaces.  Where the fields lie
// follows from the spaces alone, and a request file holds only a few dozen
// such shapes, so each shape is worked out once and kept (kShapes): a line
// then costs a lookup of its shape, one of its pid and op_type together
// (kLeads), a few tests of its bytes and the conversion of its numbers,
// with the fields of each op_type taken from a table and each number's
// digits tested as it is converted.  No branch depends on the text but the
// shape's lookup, which misses only for a shape not seen before.  That
// saves the general reader's per-character loops and per-field calls, and
// finding each field's end one after another.  It returns false, having
// stored nothing, for any line it does not take; the general reader then
// parses that line and says what is wrong with it.  The text must be
// followed by a line feed and kLinePadding readable bytes.
#if defined(__SSE2__)
constexpr unsigned kWindow = 32;
// A partial line's first part is longer than the window: a field that
// reaches the window's edge is not taken as ending there.
static_assert(kMinLineHeld > kWindow, "the fast reader must not see a partial line's end");
constexpr unsigned kMaxFields = 9;  // pid, op_type, size, va, pa, r, w, x, u

// The fields each op_type takes after pid and op_type, from its format:
// so many hexadecimal numbers (size, va, pa in that order), then so many
// booleans (r w x u, or the promote flag).
struct OpFields {
  uint8_t hex = 0;
  uint8_t booleans = 0;
  bool flag = false;  // the one boolean is the promote flag
  // Worked out from those: the index of the last field taken, and for the
  // word that holds the booleans (digit, space, digit...) the digits' bytes.
  uint8_t last = 1;
  uint64_t digit_bytes = 0;
  // All ones for the first two hexadecimal fields the op_type takes, zero
  // for those it does not: one AND drops a field read but not taken.
  uint64_t keep[2] = {};
  // The bytes of those two fields whose digits are tested, one bit a byte.
  uint16_t hex_check = 0;

  constexpr OpFields() = default;
  constexpr explicit OpFields(const OpFormat& op)
      : hex(static_cast<uint8_t>(op.count(FieldKind::hex64))),
        booleans(static_cast<uint8_t>(op.count(FieldKind::boolean))),
        flag(op.takes(FieldSlot::flag)),
        last(static_cast<uint8_t>(1 + hex + booleans)),
        digit_bytes(every_other(0xff, 16, booleans)),
        keep{hex > 0 ? ~uint64_t{0} : 0, hex > 1 ? ~uint64_t{0} : 0},
        hex_check(static_cast<uint16_t>((hex > 0 ? 0x00ff : 0) | (hex > 1 ? 0xff00 : 0))) {}

  // n copies of unit, step bits apart.
  static constexpr uint64_t every_other(uint64_t unit, unsigned step, unsigned n) {
    uint64_t m = 0;
    for (unsigned j = 0; j < n; ++j) m |= unit << (step * j);
    return m;
  }
  // Whether the fast reader can store op's fields where it does: its
  // hexadecimal fields first, as size, va, pa in turn, then its booleans as
  // r, w, x, u in turn or the flag alone.
  static constexpr bool fits_reader(const OpFormat& op) {
    const unsigned hex = op.count(FieldKind::hex64);
    const bool flag = op.takes(FieldSlot::flag);
    if (hex > 3 || (flag && op.n_fields != hex + 1)) return false;
    for (unsigned i = 0; i < op.n_fields; ++i) {
      const FieldFormat& f = op.fields[i];
      const unsigned want = i < hex ? i : flag ? unsigned(FieldSlot::flag) : 3 + (i - hex);
      if ((f.kind == FieldKind::hex64) != (i < hex) || unsigned(f.slot) != want) return false;
    }
    return true;
  }
};
// Indexed by LeadTable::op_of below, which is at most 15 for any line: the
// entries past OP_LAST take nothing, and no shape fits them.
struct OpFieldTable {
  OpFields op[16] = {};
  bool sound = true;
  constexpr OpFieldTable() {
    for (int o = 0; o <= OP_LAST; ++o) {
      op[o] = OpFields(kOpFormats[o]);
      sound = sound && OpFields::fits_reader(kOpFormats[o]);
    }
  }
};
constexpr OpFieldTable kOpFieldTable;
static_assert(kOpFieldTable.sound, "the fast reader stores each op_type's fields by slot");
constexpr const OpFields (&kOpFields)[16] = kOpFieldTable.op;

// Where a line's fields lie, for one shape: the positions of its spaces
// within the window and of its end (key).
struct Shape {
  uint64_t key = 0;  // 0 for a slot not yet used: a real key has its end's bit
  uint16_t fits = 0;  // bit o: the fields of op_type o are all there, each of its length
  uint8_t start[kMaxFields] = {};  // a field not there: 0 and length 0
  uint8_t len[kMaxFields] = {};
  // 64 less 8 bits for each byte of the pid and op_type fields and the
  // space between them, at most 8 bytes: see kLeads.
  uint8_t lead_shift = 0;
  // For fields 2 to 4, which hold the hexadecimal numbers: 8 bits for each
  // byte of 8 the field lacks (see hex_word).
  uint8_t hex_shift[3] = {};
};
// The key of a line: one bit per space before its end and one for the end,
// which is the window's edge for a longer line (bit 33 then says so).
inline uint64_t shape_key(uint64_t space, size_t len) {
  const uint64_t line_end = len < kWindow ? uint64_t{1} << len : uint64_t{1} << kWindow;
  return (space & (line_end - 1)) | line_end | uint64_t{len > kWindow} << (kWindow + 1);
}
// Direct-mapped by a hash of the key; a shape that meets another in its
// slot replaces it.  Written only by the request loop's thread, as all of
// the model is.
constexpr unsigned kShapeBits = 12;
Shape kShapes[1u << kShapeBits];

// Keys differ in few bits, and often by a shift: one multiplication leaves
// such keys in the same slot more often than chance, so the key's high bits
// are folded onto its low ones first.  Every field of a request waits for this slot, so the hash has one
// multiplication, not two.
inline Shape& shape_slot(uint64_t key) {
  constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
  return kShapes[((key ^ key >> 17) * kMul) >> (64 - kShapeBits)];
}

// Works out the shape of key into s.
__attribute__((noinline)) void make_shape(Shape& s, uint64_t key) {
  s = Shape{};
  s.key = key;
  const bool longer = (key >> (kWindow + 1)) & 1;
  uint64_t ends = key & ((uint64_t{1} << (kWindow + 1)) - 1);
  unsigned fields = 0, start = 0;
  // Only a field that ends at a space or at the line's end counts: one that
  // reaches the window's edge of a longer line may go on past it.
  for (; ends != 0 && fields < kMaxFields; ++fields, ends &= ends - 1) {
    const unsigned end = static_cast<unsigned>(__builtin_ctzll(ends));
    if (end == kWindow && longer) break;
    s.start[fields] = static_cast<uint8_t>(start);
    s.len[fields] = static_cast<uint8_t>(end - start);
    start = end + 1;
  }
  for (unsigned k = 0; k < 3; ++k) {
    s.hex_shift[k] = static_cast<uint8_t>(8 * ((8 - s.len[2 + k]) & 7));
  }
  const unsigned lead = s.start[1] + s.len[1];  // the op_type's end
  s.lead_shift = static_cast<uint8_t>(64 - 8 * (lead < 1 ? 1 : lead > 8 ? 8 : lead));
  for (unsigned op = 0; op <= unsigned{OP_LAST}; ++op) {
    const OpFields& f = kOpFields[op];
    bool fits = f.last < fields;
    for (unsigned j = 0; fits && j <= f.last; ++j) {
      const unsigned n = s.len[j];
      if (j < 2) fits = n >= 1 && n <= 2;  // pid, op_type
      else if (j < 2u + f.hex) fits = n >= 1 && n <= 8;
      else fits = n == 1;
    }
    s.fits = static_cast<uint16_t>(s.fits | unsigned{fits} << op);
  }
}

// The line's lead: its pid and op_type fields and the space between them.
// There are 44 valid ones, of pids 0, 1, 2 and -1 and op_types 0 to 10 as
// written with the fewest digits ("2 3", "-1 10").  A line's pid and
// op_type are read from its first bytes as if its lead were one of them
// (op_of, slot_of), which puts each valid lead in a slot of its own in a
// table of 64; one comparison with the key in the line's slot then tests
// both fields.  Any other lead (another way of writing the numbers, a pid
// out of range) is one the general reader takes.  The op_type is known
// without the table, and with no hash or multiplication, so that a
// request's dispatch, which is often mispredicted, waits for neither the
// table nor the shape's slot (a hash and two dependent loads after the
// line's spaces are found).
struct LeadTable {
  // The key of the lead in the first bytes of word (the first byte lowest),
  // shift being 64 less 8 bits a byte of the lead: its bytes, and the shift
  // in the top byte, which tells a NUL in the lead from a shorter lead.
  // Valid leads have 3 to 5 bytes, so the top byte is free; a longer lead is
  // in a shape that no op_type fits.
  static constexpr uint64_t key(uint64_t word, unsigned shift) {
    return (word << shift >> shift) | uint64_t{shift} << 56;
  }
  // The op_type of a line that starts with a valid lead, word being its
  // first 8 bytes: the digit after the pid's space, and 9 more when a 0
  // follows it ("10").  The byte after a lead is a space or the line feed
  // (the lead ends where the shape's op_type does), never a 0.  At most 15
  // for any bytes.
  static constexpr unsigned op_of(uint64_t word) {
    const uint64_t s = word >> (8 * unsigned{(word & 0xff) == '-'});  // "1 3" for "-1 3"
    const unsigned first = static_cast<unsigned>(s >> 16) & 0xff;
    const unsigned second = static_cast<unsigned>(s >> 24) & 0xff;
    return (first - '0' + (second == '0' ? 9u : 0u)) & 15;
  }
  // The slot of such a line: its pid (a minus, 3 below '0', for -1) plus 1
  // in bits 4-5, its op_type below.
  static constexpr unsigned slot_of(uint64_t word) {
    const unsigned first = static_cast<unsigned>(word) & 0xff;
    const unsigned pid_1 = (first - '0' + 2 * unsigned{first == '-'} + 1) & 3;
    return pid_1 << 4 | op_of(word);
  }
  struct Entry {
    uint64_t key = ~uint64_t{0};  // a valid lead's key has bytes 5 and 6 zero
    int32_t pid = 0;
  };
  Entry slot[64] = {};
  // Whether every valid lead, followed by a space or a line feed, has its
  // own slot and its op_type read right.
  bool sound = true;

  constexpr LeadTable() {
    for (int pid = -1; pid <= 2; ++pid) {
      for (unsigned op = 0; op <= unsigned{OP_LAST}; ++op) {
        uint64_t lead = 0;
        unsigned n = 0;
        const auto put = [&](char c) {
          lead |= uint64_t{static_cast<unsigned char>(c)} << (8 * n++);
        };
        if (pid < 0) put('-');
        put(static_cast<char>('0' + (pid < 0 ? 1 : pid)));
        put(' ');
        if (op >= 10) put(static_cast<char>('0' + op / 10));
        put(static_cast<char>('0' + op % 10));
        const uint64_t spaced = lead | uint64_t{' '} << (8 * n);
        const uint64_t ended = lead | uint64_t{'\n'} << (8 * n);
        Entry& e = slot[slot_of(spaced)];
        sound = sound && e.key == ~uint64_t{0} && slot_of(ended) == slot_of(spaced) &&
                op_of(spaced) == op && op_of(ended) == op;
        e = Entry{key(lead, 64 - 8 * n), pid};
      }
    }
  }
};
constexpr LeadTable kLeads;
static_assert(kLeads.sound);

// The 8 bytes of a field of 1-8 hexadecimal digits at p, shift being 8 bits
// for each byte of 8 it lacks: the digits in the top bytes and '0's below
// them, which leave the value as it is and pass the test of being digits.
inline uint64_t hex_word(const char* p, unsigned shift) {
  static constexpr uint64_t kZeros[8] = {
      0,                0x30ull,            0x3030ull,           0x303030ull,
      0x30303030ull,    0x3030303030ull,    0x303030303030ull,   0x30303030303030ull};
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w << shift | kZeros[shift >> 3];
}

// The values of the hexadecimal fields in the two 8-byte words a and b (see
// hex_word), converted at once, one in each half of a 16-byte register, so
// that the second costs little more than the first.  Returns one bit
// for each of their bytes that is a hexadecimal digit, a's in the low 8.
inline unsigned hex_values(uint64_t a, uint64_t b, uint64_t& v0, uint64_t& v1) {
  const __m128i x = _mm_set_epi64x(static_cast<long long>(b), static_cast<long long>(a));
  // Which bytes are digits: two range tests, each an addition that moves the
  // range to the bottom of the signed bytes and one signed comparison.
  const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(-128 - '0' + 256)),
                                       _mm_set1_epi8(-128 + 10));
  const __m128i letter =
      _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)),
                                  _mm_set1_epi8(-128 - 'a' + 256)),
                     _mm_set1_epi8(-128 + 6));
  const unsigned is_hex = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(digit, letter)));
  // Each byte's nibble: '0'-'9' to 0-9, and letters (bit 6 set) 9 more.
  const __m128i letter_bit = _mm_and_si128(_mm_srli_epi16(x, 6), _mm_set1_epi8(1));
  const __m128i nibble = _mm_add_epi8(_mm_and_si128(x, _mm_set1_epi8(0x0f)),
                                      _mm_add_epi8(_mm_slli_epi16(letter_bit, 3), letter_bit));
  // Digits first in memory are worth most: join bytes, then pairs, then
  // fours, each time the lower half times the width of the upper.  Pairs of
  // bytes (below 256) are joined by one multiply-add of 16-bit lanes, and
  // fours (below 65536) by one 32-bit multiplication and an addition.
  const __m128i pairs = _mm_or_si128(
      _mm_slli_epi16(_mm_and_si128(nibble, _mm_set1_epi16(0x00ff)), 4), _mm_srli_epi16(nibble, 8));
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010100));
  const __m128i eights = _mm_add_epi64(_mm_mul_epu32(fours, _mm_set1_epi64x(0x10000)),
                                       _mm_srli_epi64(fours, 32));
  v0 = static_cast<uint64_t>(_mm_cvtsi128_si64(eights));
  v1 = static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(eights, eights)));
  return is_hex;
}

__attribute__((always_inline)) inline bool parse_simple(const char* text, size_t len,
                                                     Request& req) {
  uint64_t space = 0;  // one bit per byte of the window
  for (unsigned k = 0; k < kWindow / 16; ++k) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * k));
    space |= uint64_t{static_cast<unsigned>(_mm_movemask_epi8(
                 _mm_cmpeq_epi8(b, _mm_set1_epi8(' '))))} << (16 * k);
  }
  const uint64_t key = shape_key(space, len);
  Shape& shape = shape_slot(key);
  if (shape.key != key) make_shape(shape, key);

  // Every test below is a 0 or 1 combined with & and |, never && or ||, so
  // that the compiler makes no branch of them.
  // pid and op_type: the line's lead, if it is one of the table's.
  uint64_t word;
  std::memcpy(&word, text, 8);
  const uint64_t lead = LeadTable::key(word, shape.lead_shift);
  const LeadTable::Entry& entry = kLeads.slot[LeadTable::slot_of(word)];
  unsigned ok = unsigned{entry.key == lead};
  const unsigned op = LeadTable::op_of(word);
  const OpFields& f = kOpFields[op];
  // The shape has every field the op_type takes, each of its length.
  ok &= (unsigned{shape.fits} >> op) & 1;

  // The hexadecimal fields; those the op_type does not take are dropped.
  // The first two are read for every op_type, the third (pa) only for a
  // map: that one test, missed only around maps, saves a field's work on
  // every other line.  With these fields all digits, the lead found and the
  // booleans tested below, every byte up to the end of the last field taken
  // is a space or a valid field's; what follows is not looked at.
  uint64_t value[3] = {};
  const unsigned is_hex = hex_values(hex_word(text + shape.start[2], shape.hex_shift[0]),
                                     hex_word(text + shape.start[3], shape.hex_shift[1]),
                                     value[0], value[1]);
  ok &= unsigned{(is_hex & f.hex_check) == f.hex_check};
  value[0] &= f.keep[0];
  value[1] &= f.keep[1];
  if (f.hex > 2) {
    uint64_t unused;
    const uint64_t pa = hex_word(text + shape.start[4], shape.hex_shift[2]);
    ok &= unsigned{hex_values(pa, pa, value[2], unused) == 0xffff};
  }
  // The booleans: digits 0 or 1 at every other byte (the shape has put a
  // space or the line's end after each).
  const uint64_t lanes = f.digit_bytes;
  uint64_t w;
  std::memcpy(&w, text + shape.start[2 + f.hex], 8);
  ok &= unsigned{(w & lanes & 0x00fe00fe00fe00feull) == (lanes & 0x0030003000300030ull)};
  if (!ok) return false;

  req.pid = entry.pid;
  req.op_type = static_cast<int32_t>(op);
  req.size = value[0];
  req.va = value[1];
  req.pa = value[2];
  // '1' is odd, '0' even: the low bit of each digit's byte is the boolean.
  // r, w, x, u and flag (adjacent bytes) are stored as one word, the four
  // 16-bit lanes packed to bytes by one instruction rather than shifted and
  // masked one by one.  The word covers the bytes after them to the end of
  // the request too, so that every byte of it is written and none need be
  // cleared first.
  const uint64_t set = w & lanes & 0x0001000100010001ull;
  const __m128i lanes16 = _mm_cvtsi64_si128(static_cast<long long>(set));
  const uint32_t packed =
      static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(lanes16, lanes16)));
  const uint32_t rwxu = packed & (0u - uint32_t{!f.flag});
  const uint64_t tail = uint64_t{rwxu} | uint64_t{packed & unsigned{f.flag}} << 32;
  static_assert(offsetof(Request, w) == offsetof(Request, r) + 1 &&
                offsetof(Request, x) == offsetof(Request, r) + 2 &&
                offsetof(Request, u) == offsetof(Request, r) + 3 &&
                offsetof(Request, flag) == offsetof(Request, r) + 4 &&
                sizeof(Request) == offsetof(Request, r) + 8 && sizeof(bool) == 1);
  std::memcpy(&req.r, &tail, 8);
  return true;
}
#else
bool parse_simple(const char*, size_t, Request&) { return false; }
#endif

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

// The general reader: any line, with the reason for a refusal.  more is the
// rest of a partial line, null for a whole one.  Out of line, so that the
// request loop that calls it for the rare line the fast reader does not
// take is laid out for the fast reader alone.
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

// parse_request, or parse_request_general when fast is false.
ParseResult parse_line(std::string_view line, Request& req, std::string& why, bool fast) {
  // The reader wants the line followed by a line feed.  A line feed inside
  // the line (the request loop never passes one) is white space like any.
  char local[256 + kLinePadding];
  std::string copy;
  char* text = local;
  if (line.size() + 1 + kLinePadding > sizeof local) {
    copy.resize(line.size() + 1 + kLinePadding);
    text = copy.data();
  }
  std::memcpy(text, line.data(), line.size());
  if (std::memchr(text, kEnd, line.size()) != nullptr) {
    for (size_t i = 0; i < line.size(); ++i) text[i] = text[i] == kEnd ? ' ' : text[i];
  }
  text[line.size()] = kEnd;
  std::memset(text + line.size() + 1, 0, kLinePadding);
  if (fast && parse_simple(text, line.size(), req)) return ParseResult::ok;
  return parse_general(text, req, why, nullptr);
}

}  // namespace

ParseResult parse_request(std::string_view line, Request& req, std::string& why) {
  return parse_line(line, req, why, true);
}

ParseResult parse_request_general(std::string_view line, Request& req, std::string& why) {
  return parse_line(line, req, why, false);
}

// The fast reader takes a partial line only when every field its request
// needs ends inside the first part (see kWindow); the general reader reads
// on through the pieces.
ParseResult parse_request_line(std::string_view line, LinePieces& rest, Request& req,
                               std::string& why) {
  if (parse_simple(line.data(), line.size(), req)) return ParseResult::ok;
  return parse_general(line.data(), req, why, rest.partial() ? &rest : nullptr);
}

PTEAttribute leaf_attr_of(const Request& req) {
  return PTEAttribute(static_cast<uint8_t>(PTE_V | (req.r ? PTE_R : 0) | (req.w ? PTE_W : 0) |
                                           (req.x ? PTE_X : 0) | (req.u ? PTE_U : 0)));
}

namespace {

// The fixed text of each supported op_type's header ("\n --- op_type: N\n")
// and of its trailer when the request returned 0 ("report op_type N ret
// 0\n"; maintenance only, and its op_type reads the same in either base):
// each is then one copy, with no formatting and no branch on the op_type.
struct OpTexts {
  static constexpr size_t kSize = 32;
  char header[OP_LAST + 1][kSize] = {};
  char trailer[OP_LAST + 1][kSize] = {};
  uint8_t header_len[OP_LAST + 1] = {};
  uint8_t trailer_len[OP_LAST + 1] = {};
  constexpr OpTexts() {
    for (int op = 0; op <= OP_LAST; ++op) {
      const char digits[2] = {static_cast<char>('0' + op % 10), '\0'};
      size_t n = append(header[op], 0, "\n");
      n = append(header[op], n, trace::kHeader);
      if (op >= 10) header[op][n++] = static_cast<char>('0' + op / 10);
      n = append(header[op], n, digits);
      header_len[op] = static_cast<uint8_t>(append(header[op], n, "\n"));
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

// Writes the header of a parsed request of a supported op_type and carries
// it out on its tables.  One
// switch over every op_type, accesses included, so that a request costs one
// jump whose target depends on its op_type rather than a test and a jump.
// The op_type comes as well as q, in a register: the jump, which is often
// mispredicted, then waits for no load of q's stored copy.
void run_request(const Request& q, unsigned op, OutStream& result_stream) {
  if (op > unsigned{OP_LAST}) __builtin_unreachable();
  (OutStream::Burst(*global_out) << dec).fixed(kOpTexts.header[op], kOpTexts.header_len[op]);
  const auto run = [&](auto operation) { run_maintenance(q, result_stream, operation); };
  switch (op) {
    case OP_MAP:
      return run([&](PageTable& t) {
        const PTEAttribute table_attr(PTE_V);
        return t.handle_map(q.size, q.va, q.pa, table_attr, leaf_attr_of(q));
      });
    case OP_SWAP_IN: return run([&](PageTable& t) { return t.handle_swap_in(q.size, q.va); });
    case OP_UPDATE_ATTRIBUTE:
      return run([&](PageTable& t) {
        return t.handle_update_attribute(q.size, q.va, leaf_attr_of(q));
      });
    case OP_UNMAP: return run([&](PageTable& t) { return t.handle_unmap(q.size, q.va); });
    case OP_SWAP_OUT: return run([&](PageTable& t) { return t.handle_swap_out(q.size, q.va); });
    case OP_SWAP_OUT_ALL: return run([](PageTable& t) { return t.handle_swap_out_all(); });
    case OP_SPLIT: return run([&](PageTable& t) { return t.handle_split(q.size, q.va); });
    case OP_SPLIT_ALL: return run([&](PageTable& t) { return t.handle_split_all(q.size); });
    case OP_PROMOTE:
      return run([&](PageTable& t) { return t.handle_promote(q.size, q.va, q.flag); });
    case OP_PROMOTE_ALL:
      return run([&](PageTable& t) { return t.handle_promote_all(q.size, q.flag); });
    case OP_MACC: return run_access(q, result_stream);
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
    *global_err << "ERROR: unsupported op_type: " << q.op_type << endl;
    return -1;
  }
  run_request(q, static_cast<unsigned>(q.op_type), result_stream);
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
int32_t req_handler_line(std::string_view line, OutStream& result_stream, uint64_t line_no,
                         LinePieces& rest) {
  Request q;
  if (parse_simple(line.data(), line.size(), q)) {
    run_request(q, static_cast<unsigned>(q.op_type), result_stream);
    return 0;
  }
  if (is_skipped_line(line)) return 0;
  return req_handler_general(line, q, result_stream, line_no, rest);
}

}  // namespace ptsim
