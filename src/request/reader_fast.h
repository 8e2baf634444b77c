// The fast request reader: the twin of the general reader
// (general_reader.h) for the lines nearly every request file holds.  Its
// contract: for a line it takes it stores exactly the Request the general
// reader would; any other line it declines (false, nothing stored), and the
// general reader parses that line and says what is wrong with it.
//
// The lines it takes: fewer than kEdge bytes, fields separated by single
// spaces, every field the op_type takes within the first kWindow bytes, the
// pid in the first column (0, 1, 2 or -1) and an op_type of 0-10, each with
// the fewest digits, hexadecimal fields of 1-8 digits without 0x and
// booleans of one digit.  The text must be followed by a line feed and
// kLinePadding readable bytes, and come after kLineHeadroom readable bytes.
//
// Tricks, and the figure that pays for each (instructions a request,
// bench/run.py --counts; bench/README.md keeps the tables):
// - One cache entry per line form: the positions of the line's spaces and
//   its first five bytes (Shape, shape_slot) give the pid and op_type,
//   whether they are valid, where each field lies and how its bytes are
//   tested, one refusal word for every test: about 84 instructions a
//   request (the reader and parser from about 205 to about 105 a line).  No
//   branch depends on the text but the lookup, which misses only for a form
//   not seen before, and the test for a map's third number.
// - Two hexadecimal fields converted at once in one 16-byte register
//   (hex_values): about half the work of the second field.
// - The common line's end found in the blocks that mark its spaces, where
//   it lies in the line reader's buffer (parse_front), not by a scan of its
//   own first: about 13 instructions a request.
// - The four permission booleans and the promote flag stored as one word,
//   packed by one instruction (pack_booleans).
//
// parse_simple and parse_front are defined here, inline, so that the
// request loop and the readers' entry points each read the common line
// without a call; the cache of forms is in reader_fast.cpp.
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

namespace ptsim::reader_fast {

#if defined(__SSE2__)
inline constexpr unsigned kWindow = 32;  // the bytes whose spaces are marked
// parse_front's blocks, which find the line's end: a line of kEdge bytes or
// more is not taken, a partial line's first part among them.
inline constexpr unsigned kFrontBlocks = kFrontReach / 16;
inline constexpr unsigned kEdge = 16 * kFrontBlocks;
static_assert(kFrontBlocks > kWindow / 16 && kEdge <= kFrontReach && kEdge < 63);
static_assert(kMinLineHeld >= kEdge, "the fast reader must not take a partial line");
static_assert(kWindow + 8 <= kFrontReach, "a field's word may start at the window's edge");
static_assert(kLineHeadroom >= 8, "a field's word may end at the line's first byte");

// What a line's spaces and lead say, worked out once for each pair of them.
struct alignas(64) Shape {
  uint64_t spaces = 0;  // shape_key; 0 for a slot not yet used: a real key has its end's bit
  uint64_t lead = 0;    // lead_key
  // For size and va as the op_type takes them, the 8-byte word that ends
  // where the field ends is read: 0xff in each of its bytes that is the
  // field's, zero in every byte of a field the op_type does not take.
  uint64_t mask[2] = {};
  // 0xfe and 0x30 in the byte of each boolean's digit: a digit is 0 or 1
  // when its byte, masked by bool_test, is bool_want's.  A pair the reader
  // does not take has 0 and 1, which no line meets.
  uint64_t bool_test = 0;
  uint64_t bool_want = 1;
  int32_t pid = 0;  // pid and op_type as Request keeps them, next to each other
  int32_t op = 0;
  int8_t word_at[2] = {};  // where the words of size and va start, from the line's start
  uint8_t pa_start = 0;    // 0 when the op_type takes no pa
  uint8_t pa_shift = 0;    // 8 bits for each byte of 8 the pa lacks (see hex_word)
  uint8_t bool_start = 0;  // the first boolean's byte
  uint8_t flag_shift = 0;  // 32 when the one boolean is the promote flag, else 0
};
static_assert(sizeof(Shape) == 64 && offsetof(Shape, mask) % 16 == 0);
static_assert(offsetof(Shape, op) == offsetof(Shape, pid) + 4 &&
              offsetof(Request, op_type) == offsetof(Request, pid) + 4 &&
              sizeof(Request::pid) == 4 && sizeof(Request::op_type) == 4);

// The shape of a line: one bit per space in the window before the line's
// end, and end, the bit of the line's length (kEdge's for kEdge or more).
inline uint64_t shape_key(uint64_t space, uint64_t end) { return (space & (end - 1)) | end; }
// The lead of a line, word being its first 8 bytes: its first kLeadBytes
// bytes, which hold its pid and op_type fields and the space between them
// when the line is one the reader takes, in the top of the word.
inline constexpr unsigned kLeadBytes = 5;  // "-1 10"
inline uint64_t lead_key(uint64_t word) { return word << (64 - 8 * kLeadBytes); }
// Direct-mapped by a hash of the key; a pair that meets another in its slot
// replaces it.  Written only by the request loop's thread, as all of the
// model is.
inline constexpr unsigned kShapeBits = 11;
extern Shape shape_cache[1u << kShapeBits];

inline Shape& shape_slot(uint64_t spaces, uint64_t lead) {
  constexpr uint64_t kMul = 0x9e3779b97f4a7c15ull;
  return shape_cache[((spaces ^ lead) * kMul) >> (64 - kShapeBits)];
}

// Works out what the pair (spaces, lead) says into s, and returns s.
__attribute__((noinline)) Shape& make_shape(Shape& s, uint64_t spaces, uint64_t lead);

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

// The values of the hexadecimal numbers in the two 8-byte halves of x, each
// written in its top bytes, its first digit lowest, with zero bytes below
// it, converted at once, so that the second costs little more than the
// first.  bad: one bit for each byte marked in checked that is not a
// hexadecimal digit.
inline __m128i hex_values(__m128i x, __m128i checked, unsigned& bad) {
  // Which bytes are digits, and which letters a-f in either case: two range
  // tests, each an addition that moves the range to the bottom of the
  // signed bytes and one signed comparison.
  const __m128i digit = _mm_cmplt_epi8(_mm_add_epi8(x, _mm_set1_epi8(-128 - '0' + 256)),
                                       _mm_set1_epi8(-128 + 10));
  const __m128i letter =
      _mm_cmplt_epi8(_mm_add_epi8(_mm_or_si128(x, _mm_set1_epi8(0x20)),
                                  _mm_set1_epi8(-128 - 'a' + 256)),
                     _mm_set1_epi8(-128 + 6));
  bad = static_cast<unsigned>(
      _mm_movemask_epi8(_mm_andnot_si128(_mm_or_si128(digit, letter), checked)));
  // Each byte's nibble: its low 4 bits, and 9 more for a letter; a zero
  // byte stays 0.
  const __m128i nibble = _mm_add_epi8(_mm_and_si128(x, _mm_set1_epi8(0x0f)),
                                      _mm_and_si128(letter, _mm_set1_epi8(9)));
  // Digits first in memory are worth most: join bytes, then pairs, then
  // fours, each time the lower half times the width of the upper.  Bytes a
  // and b (b after a) are joined by one 16-bit multiplication, which puts
  // 16 a + b in the upper byte of their lane; pairs (below 256) by one
  // multiply-add of 16-bit lanes; fours (below 65536) by one 32-bit
  // multiplication and an addition.
  const __m128i pairs = _mm_srli_epi16(_mm_mullo_epi16(nibble, _mm_set1_epi16(0x1001)), 8);
  const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010100));
  return _mm_add_epi64(_mm_mul_epu32(fours, _mm_set1_epi64x(0x10000)), _mm_srli_epi64(fours, 32));
}

// The booleans of a request from the word of their digits' bytes (digit,
// space, digit...), each digit's byte reduced to its low bit ('1' is odd,
// '0' even): the four 16-bit lanes packed to bytes by one instruction, so
// that byte k holds boolean k, rather than shifted and masked one by one.
inline uint32_t pack_booleans(uint64_t digit_bits) {
  const __m128i lanes16 = _mm_cvtsi64_si128(static_cast<long long>(digit_bits));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(lanes16, lanes16)));
}

// Stores the booleans of digit_bits (see pack_booleans) in req: as r, w, x
// and u, or with flag_shift 32 as the promote flag.  r, w, x, u and flag
// are adjacent bytes, stored as one word; the word covers the bytes after
// them to the end of the request too, so that every byte of it is written
// and none need be cleared first.  Only this function knows that layout.
inline void store_booleans(Request& req, uint64_t digit_bits, unsigned flag_shift) {
  static_assert(offsetof(Request, w) == offsetof(Request, r) + 1 &&
                offsetof(Request, x) == offsetof(Request, r) + 2 &&
                offsetof(Request, u) == offsetof(Request, r) + 3 &&
                offsetof(Request, flag) == offsetof(Request, r) + 4 &&
                sizeof(Request) == offsetof(Request, r) + 8 && sizeof(bool) == 1);
  const uint64_t word = uint64_t{pack_booleans(digit_bits)} << flag_shift;
  std::memcpy(&req.r, &word, 8);
}

// parse_simple and parse_front once the line's shape is known (spaces, its
// shape_key); refused is nonzero when the caller already knows the line is
// not taken.
__attribute__((always_inline)) inline bool parse_spaced(const char* text, uint64_t spaces,
                                                     uint64_t refused, Request& req) {
  uint64_t word;
  std::memcpy(&word, text, 8);
  const uint64_t lead = lead_key(word);
  Shape* slot = &shape_slot(spaces, lead);
  if (((slot->spaces ^ spaces) | (slot->lead ^ lead)) != 0) slot = &make_shape(*slot, spaces, lead);
  const Shape& s = *slot;

  // Every test below adds its failures to refused with |, never || or &&,
  // so that the compiler makes no branch of them.  The pid and op_type were
  // tested by the lookup: the lead is part of the key.
  // size and va, each read as the word that ends with it and masked to its
  // bytes: a field the op_type does not take is 0.  pa is read only for a
  // map: that one test, missed only around maps, saves a field's work on
  // every other line.  With these fields all digits, the lead found and the
  // booleans tested below, every byte up to the end of the last field taken
  // is a space or a valid field's; what follows is not looked at.
  const __m128i mask = _mm_load_si128(reinterpret_cast<const __m128i*>(s.mask));
  const __m128i first = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(text + s.word_at[0]));
  const __m128i both = _mm_castpd_si128(
      _mm_loadh_pd(_mm_castsi128_pd(first), reinterpret_cast<const double*>(text + s.word_at[1])));
  unsigned bad;
  const __m128i values = hex_values(_mm_and_si128(both, mask), mask, bad);
  refused |= bad;
  uint64_t pa = 0;
  if (s.pa_start != 0) {
    const uint64_t w = hex_word(text + s.pa_start, s.pa_shift);
    unsigned pa_bad;
    pa = static_cast<uint64_t>(_mm_cvtsi128_si64(hex_values(
        _mm_cvtsi64_si128(static_cast<long long>(w)), _mm_set_epi64x(0, -1), pa_bad)));
    refused |= pa_bad;
  }
  // The booleans: digits 0 or 1 at every other byte (the shape has put a
  // space or the line's end after each).
  uint64_t w;
  std::memcpy(&w, text + s.bool_start, 8);
  refused |= (w & s.bool_test) ^ s.bool_want;
  if (refused != 0) return false;

  std::memcpy(&req.pid, &s.pid, 8);  // and op_type
  static_assert(offsetof(Request, va) == offsetof(Request, size) + 8);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&req.size), values);  // and va
  req.pa = pa;
  store_booleans(req, w & (s.bool_want >> 5), s.flag_shift);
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
  const uint64_t end = uint64_t{1} << (len < kEdge ? len : kEdge);
  return parse_spaced(text, shape_key(byte_mask(blocks, kWindow / 16, ' '), end), 0, req);
}

// parse_simple for the line at the start of the input at text, whose end
// is not known yet: the blocks that mark its spaces, and one more, find its
// line feed, so that the line is scanned once.  Takes only a line whose
// line feed lies in those blocks, and then stores its length (without the
// line feed) in len; false, having stored nothing in req, for every other
// line, which is then handed out as usual.  Reads the kFrontReach bytes at
// text, however few of them are input: those that are not must hold no line
// feed, but for one at text itself (the empty line it ends is none that the
// reader takes), as LineReader::buffered promises, so that a line feed found
// is the input's own.
__attribute__((always_inline)) inline bool parse_front(const char* text, Request& req,
                                                    size_t& len) {
  __m128i blocks[kFrontBlocks];
  for (unsigned k = 0; k < kFrontBlocks; ++k) {
    blocks[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * k));
  }
  const uint64_t feed = byte_mask(blocks, kFrontBlocks, '\n') | uint64_t{1} << kEdge;
  len = static_cast<size_t>(__builtin_ctzll(feed));  // kEdge when none
  // shape_key with the line's end taken from feed as it is: the bits up to
  // and including feed's lowest of the spaces and feed together.
  const uint64_t spaces = (byte_mask(blocks, kWindow / 16, ' ') | feed) & (feed ^ (feed - 1));
  return parse_spaced(text, spaces, 0, req);
}
#else
inline bool parse_simple(const char*, size_t, Request&) { return false; }
inline bool parse_front(const char*, Request&, size_t&) { return false; }
#endif

}  // namespace ptsim::reader_fast
