// The digits of numbers, written into memory: the one formatter behind every
// number a stream writes and every piece of cached text that holds one.
//
// Hexadecimal digits are lower case without leading zeros; a signed 32-bit
// value in hexadecimal is its two's complement; "0x" comes before a non-zero
// hexadecimal number only when the base is shown.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ptsim::number_text {

// Room a caller leaves at p for any one number: "0x" and 20 digits fit.
inline constexpr size_t kMaxNumber = 24;

// "000102...feff": the two hexadecimal digits of every byte value.
struct HexPairs {
  char text[512];
  constexpr HexPairs() : text() {
    constexpr char kDigits[] = "0123456789abcdef";
    for (int i = 0; i < 256; ++i) {
      text[2 * i] = kDigits[i >> 4];
      text[2 * i + 1] = kDigits[i & 0xf];
    }
  }
};
inline constexpr HexPairs kHexPairs{};

// Stores the sixteen hexadecimal digits of v at p, first digit first.
inline void store_hex16(char* p, uint64_t v) {
#if defined(__SSE2__)
  // The bytes of v in memory order, each split into its two nibbles.
  const __m128i bytes = _mm_cvtsi64_si128(static_cast<long long>(__builtin_bswap64(v)));
  const __m128i low4 = _mm_set1_epi8(0x0f);
  const __m128i nibbles = _mm_unpacklo_epi8(_mm_and_si128(_mm_srli_epi16(bytes, 4), low4),
                                            _mm_and_si128(bytes, low4));
  // '0' + n, and 39 more ('a' - '0' - 10) for n above 9.
  const __m128i letters = _mm_and_si128(_mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9)),
                                        _mm_set1_epi8(39));
  const __m128i text = _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')), letters);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), text);
#else
  for (int i = 15; i >= 0; --i, v >>= 4) p[i] = "0123456789abcdef"[v & 0xf];
#endif
}

// Hexadecimal digits of v at p; returns the end.  Always inlined: it is a
// few instructions, fewer than a call.  All sixteen digits are
// made at once and stored with one 16-byte copy, and the end then moves past
// the significant ones, so there is no digit loop and no branch on the
// number's length.  Up to 16 bytes at p are written, whatever the length.
__attribute__((always_inline)) inline char* write_hex(char* p, uint64_t v) {
  // The leading zero digits, as bits: zero has one digit.
  const unsigned zeros = static_cast<unsigned>(__builtin_clzll(v | 1)) & ~3u;
  store_hex16(p, v << zeros);  // first digit on top
  return p + (16 - zeros / 4);
}

// A number below 2^32 shifted left until its first digit is on top of its
// 32 bits, and the number of its digits (zero has one).
struct TopHex {
  uint32_t top;
  unsigned len;
};
// v must not be 0.
__attribute__((always_inline)) inline TopHex top_hex_of_nonzero(uint32_t v) {
  // 8 digits less one for each 4 leading zero bits.
  const unsigned z = static_cast<unsigned>(__builtin_clz(v));
  return TopHex{v << (z & ~3u), 8 - z / 4};
}
__attribute__((always_inline)) inline TopHex top_hex(uint32_t v) {
  const TopHex t = top_hex_of_nonzero(v | 1);  // zero has the digit of 1
  return TopHex{v << (8 - t.len) * 4, t.len};
}

// The hexadecimal digits of two numbers below 2^32, made in one pass, for
// text that shows both: write_hex twice, for about half the work.  Each
// number's digits, without leading zeros, are the first len bytes of its
// word.
struct TwoHex {
  uint64_t text[2];  // the first number's digits, then the second's
  unsigned len[2];
};
__attribute__((always_inline)) inline TwoHex two_hex(TopHex a, TopHex b) {
  char digits[16];
  store_hex16(digits, uint64_t{a.top} << 32 | b.top);
  TwoHex t{{}, {a.len, b.len}};
  std::memcpy(t.text, digits, 16);
  return t;
}
__attribute__((always_inline)) inline TwoHex two_hex(uint32_t a, uint32_t b) {
  return two_hex(top_hex(a), top_hex(b));
}

char* write_long_dec(char* p, uint64_t v);

// Decimal digits of v at p; returns the end.  The one- and two-digit values
// that most numbers are go inline, and the rest below 10000 (leaf counts)
// have their four digits made at once and stored with one 4-byte copy.  Up
// to 4 bytes at p are written for such a value.
inline char* write_dec(char* p, uint64_t v) {
  if (v < 10) {
    *p = static_cast<char>('0' + v);
    return p + 1;
  }
  if (v < 100) {
    p[0] = static_cast<char>('0' + v / 10);
    p[1] = static_cast<char>('0' + v % 10);
    return p + 2;
  }
  if (v >= 10000) return write_long_dec(p, v);
  const uint32_t x = static_cast<uint32_t>(v), hi = x / 100, lo = x % 100;
  const uint32_t n = 3u + (x >= 1000);
  uint32_t w = (hi / 10) << 24 | (hi % 10) << 16 | (lo / 10) << 8 | lo % 10;
  w = (w | 0x30303030u) << (8 * (4 - n));  // the first digit to the top byte
  if constexpr (std::endian::native == std::endian::little) w = __builtin_bswap32(w);
  std::memcpy(p, &w, 4);
  return p + n;
}

// v at p as a stream in the given base and show-base setting writes it;
// returns the end.  p must have room for kMaxNumber bytes.
__attribute__((always_inline)) inline char* format(char* p, uint64_t v, bool in_hex,
                                                 bool with_base) {
  if (!in_hex) return write_dec(p, v);
  // "0x" is always stored and kept only when shown: no branch on the value.
  std::memcpy(p, "0x", 2);
  p += 2 * static_cast<int>(with_base & (v != 0));
  return write_hex(p, v);
}

// A signed 32-bit value: in hexadecimal as its two's complement.
inline char* format_i32(char* p, int32_t v, bool in_hex, bool with_base) {
  if (in_hex) return format(p, static_cast<uint32_t>(v), true, with_base);
  if (v < 0) *p++ = '-';
  return write_dec(p, v < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v))
                            : static_cast<uint64_t>(v));
}

}  // namespace ptsim::number_text
