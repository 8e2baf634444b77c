// The fast request reader, the fast path of the parser, for the lines
// nearly every request file holds: fields separated by single spaces, every field the op_type takes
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
//
// parse_simple is defined here, inline, so that the request loop and the
// readers' entry points each read the common line without a call; the shape
// cache it fills is in fast_reader.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "format/ops.h"
#include "request/line_input.h"
#include "request/request.h"

namespace ptsim::fast_reader {

#if defined(__SSE2__)
inline constexpr unsigned kWindow = 32;
// A partial line's first part is longer than the window: a field that
// reaches the window's edge is not taken as ending there.
static_assert(kMinLineHeld > kWindow, "the fast reader must not see a partial line's end");
static_assert(kWindow + 8 <= kFrontReach, "parse_front reads the window and a word from inside it");
inline constexpr unsigned kMaxFields = 9;  // pid, op_type, size, va, pa, r, w, x, u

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
inline constexpr OpFieldTable kOpFieldTable;
static_assert(kOpFieldTable.sound, "the fast reader stores each op_type's fields by slot");
inline constexpr const OpFields (&kOpFields)[16] = kOpFieldTable.op;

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
inline constexpr unsigned kShapeBits = 12;
extern Shape kShapes[1u << kShapeBits];

// Keys differ in few bits, and often by a shift: one multiplication leaves
// such keys in the same slot more often than chance, so the key's high bits
// are folded onto its low ones first.  Every field of a request waits for this slot, so the hash has one
// multiplication, not two.
inline Shape& shape_slot(uint64_t key) {
  constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
  return kShapes[((key ^ key >> 17) * kMul) >> (64 - kShapeBits)];
}

// Works out the shape of key into s.
__attribute__((noinline)) void make_shape(Shape& s, uint64_t key);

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
inline constexpr LeadTable kLeads;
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

// parse_simple and parse_front once the line's spaces are marked (space,
// one bit per byte of the window); ok is 0 when the caller already knows
// the line is not taken, 1 otherwise.
__attribute__((always_inline)) inline bool parse_spaced(const char* text, size_t len,
                                                     uint64_t space, unsigned ok,
                                                     Request& req) {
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
  ok &= unsigned{entry.key == lead};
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

// One bit per byte of the first n 16-byte blocks that equals c, the first
// block's in the low 16 bits.
__attribute__((always_inline)) inline uint64_t byte_mask(const __m128i* blocks, unsigned n,
                                                      char c) {
  uint64_t mask = 0;
  for (unsigned k = 0; k < n; ++k) {
    mask |= uint64_t{static_cast<unsigned>(_mm_movemask_epi8(
                _mm_cmpeq_epi8(blocks[k], _mm_set1_epi8(c))))} << (16 * k);
  }
  return mask;
}

__attribute__((always_inline)) inline bool parse_simple(const char* text, size_t len,
                                                     Request& req) {
  __m128i blocks[kWindow / 16];
  for (unsigned k = 0; k < kWindow / 16; ++k) {
    blocks[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * k));
  }
  return parse_spaced(text, len, byte_mask(blocks, kWindow / 16, ' '), 1, req);
}

// parse_simple for the line at the start of avail bytes of input at text,
// whose end is not known yet: the blocks that mark its spaces, and one
// more, find its line feed, so that the line is scanned once.  Takes only a
// line whose line feed lies in those blocks and inside the input, and then
// stores its length (without the line feed) in len; false, having stored
// nothing in req, for every other line, which is then handed out as usual.
// Reads the kFrontReach bytes at text, however few of them are input.
inline constexpr unsigned kFrontBlocks = kFrontReach / 16;
static_assert(kFrontBlocks > kWindow / 16 && kFrontBlocks * 16 <= kFrontReach);

__attribute__((always_inline)) inline bool parse_front(const char* text, size_t avail,
                                                    Request& req, size_t& len) {
  __m128i blocks[kFrontBlocks];
  for (unsigned k = 0; k < kFrontBlocks; ++k) {
    blocks[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * k));
  }
  const uint64_t feed = byte_mask(blocks, kFrontBlocks, '\n') | uint64_t{1} << (16 * kFrontBlocks);
  len = static_cast<size_t>(__builtin_ctzll(feed));  // 16 * kFrontBlocks when none
  const unsigned found = unsigned{len < 16 * kFrontBlocks} & unsigned{len < avail};
  return parse_spaced(text, len, byte_mask(blocks, kWindow / 16, ' '), found, req);
}
#else
inline bool parse_simple(const char*, size_t, Request&) { return false; }
inline bool parse_front(const char*, size_t, Request&, size_t&) { return false; }
#endif

}  // namespace ptsim::fast_reader
