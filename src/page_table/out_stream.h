// Buffered output stream with a persistent number base.
//
// Every stream ptsim writes (trace, diagnostics, result file) keeps its own
// current base: a switch to hexadecimal or decimal lasts until the next switch
// on that stream, across messages, operations and requests.  Hexadecimal
// digits are lower case without leading zeros; signed 32-bit values appear as
// their two's complement, unsigned 64-bit values as themselves.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ptsim {

// Stream manipulators, used as `out << hex << value << lf`.
enum class Manip { hex, dec, lf, endl };
inline constexpr Manip hex = Manip::hex;    // switch to hexadecimal, write nothing
inline constexpr Manip dec = Manip::dec;    // switch to decimal, write nothing
inline constexpr Manip lf = Manip::lf;      // line feed
inline constexpr Manip endl = Manip::endl;  // line feed, then flush

// A number written in a fixed base whatever the stream's current base, and
// without changing it: for ptsim's own messages, which must not disturb the
// base that later messages of the design are written in.
struct HexText {
  uint64_t v;  // written as 0x followed by hexadecimal digits
};
struct DecText {
  uint64_t v;  // written in decimal
};
constexpr HexText hex_text(uint64_t v) { return HexText{v}; }
// A number in hexadecimal (with 0x if the stream shows the base), for a
// burst that has just switched its stream to hexadecimal: it saves testing
// the base, which the compiler must otherwise load again after every byte.
struct HexDigits {
  uint64_t v;
};
constexpr HexDigits hex_digits(uint64_t v) { return HexDigits{v}; }
constexpr DecText dec_text(uint64_t v) { return DecText{v}; }
// Hexadecimal digits alone, never 0x: for text that holds its own prefix.
struct BareHex {
  uint64_t v;
};
constexpr BareHex bare_hex(uint64_t v) { return BareHex{v}; }

namespace detail {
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
}  // namespace detail

class OutStream {
 public:
  static constexpr int kMemory = -1;   // collect in memory, see take()
  static constexpr int kDiscard = -2;  // throw every byte away
  static constexpr size_t kDefaultBuffer = 1 << 16;

  // A stream that writes to file descriptor fd, or kMemory, or kDiscard,
  // through a buffer of buffer_size bytes.
  explicit OutStream(int fd = kMemory, size_t buffer_size = kDefaultBuffer);
  ~OutStream();
  OutStream(const OutStream&) = delete;
  OutStream& operator=(const OutStream&) = delete;

  // Points the stream at another descriptor; pending bytes are flushed first.
  void set_fd(int fd);
  // Writes "0x" before every non-zero hexadecimal number.
  void set_show_base(bool on) { show_base_ = on; }
  // Makes this a diagnostic stream: `tie`'s pending bytes are written out
  // before each insertion, and every line is written as soon as it ends.
  // The trace and the diagnostics thus reach a shared terminal in program
  // order.  `tie` in turn writes this stream's pending bytes before its own.
  void tie_as_diagnostics(OutStream* tie) {
    eager_ = true;
    fast_end_ = buf_;
    tie_ = tie;
    tie->tie_ = this;
  }

  bool hex_mode() const { return hex_; }
  bool show_base() const { return show_base_; }

  // Formats v at p as a stream in the given base and show-base setting
  // would; returns the end.  p must have room for kMaxNumber bytes.
  static char* format(char* p, uint64_t v, bool in_hex, bool with_base) {
    if (!in_hex) return write_dec(p, v);
    // "0x" is always stored and kept only when shown: no branch on the value.
    std::memcpy(p, "0x", 2);
    p += 2 * static_cast<int>(with_base & (v != 0));
    return write_hex(p, v);
  }
  // A signed 32-bit value: in hexadecimal as its two's complement.
  static char* format_i32(char* p, int32_t v, bool in_hex, bool with_base) {
    if (in_hex) return format(p, static_cast<uint32_t>(v), true, with_base);
    if (v < 0) *p++ = '-';
    return write_dec(p, v < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v))
                              : static_cast<uint64_t>(v));
  }
  static constexpr size_t kMaxNumber = 24;  // "0x" and 20 digits fit
  // v's hexadecimal digits without 0x: 16 bytes stored at p, of which the
  // first, as many as returned, are the number's.
  static size_t hex16(char* p, uint64_t v) { return static_cast<size_t>(write_hex(p, v) - p); }
  // Bytes that always fit below the buffer's end when the fast path is
  // taken: short pieces and numbers are copied after a single comparison.
  static constexpr size_t kSlack = 160;

  OutStream& operator<<(Manip m) {
    switch (m) {
      case Manip::hex: hex_ = true; break;
      case Manip::dec: hex_ = false; break;
      case Manip::lf:
        if (cur_ < fast_end_) {
          *cur_++ = '\n';
        } else {
          put_slow("\n", 1);
          if (eager_) flush();
        }
        break;
      case Manip::endl: put('\n'); flush(); break;
    }
    return *this;
  }
  OutStream& operator<<(std::string_view s) {
    put(s.data(), s.size());
    return *this;
  }
  // A string literal: its length is known when the call is compiled.
  template <size_t N>
  OutStream& operator<<(const char (&literal)[N]) {
    put(literal, N - 1);
    return *this;
  }
  // Copies the n bytes at p, reading up to N: one fixed-size copy when the
  // buffer has room.  p must have N readable bytes; n <= N <= kSlack.
  template <size_t N>
  void put_upto(const char* p, size_t n) {
    static_assert(N <= kSlack);
    if (cur_ < fast_end_) {
      std::memcpy(cur_, p, N);
      cur_ += n;
      return;
    }
    put_slow(p, n);
  }
  // Writes the bytes that write(p) puts at p and returns the end of: at most
  // kMaxLine of them, written with a single check for room.
  static constexpr size_t kMaxLine = 64;
  template <class Writer>
  void put_line(Writer write) {
    char* const p = cur_ < fast_end_ ? cur_ : make_room(kMaxLine);
    cur_ = write(p);
    if (eager_) flush();
  }
  // True when the next n bytes can be written with no check for room, and
  // every piece of them would take the fast path: the stream is flushed
  // where it would be if they were written piece by piece.
  bool has_room(size_t n) const { return fast_end_ - cur_ > static_cast<std::ptrdiff_t>(n); }
  // Writes the bytes that write(p) puts at p and returns the end of, with no
  // check for room: only after has_room() of at least their number.
  template <class Writer>
  void put_unchecked(Writer write) {
    cur_ = write(cur_);
  }
  OutStream& operator<<(char c) {
    put(c);
    return *this;
  }
  OutStream& operator<<(uint64_t v) {
    cur_ = format(room_for_number(), v, hex_, show_base_);
    return *this;
  }
  OutStream& operator<<(int32_t v) {
    cur_ = format_i32(room_for_number(), v, hex_, show_base_);
    return *this;
  }
  OutStream& operator<<(HexText t) {
    char* p = room_for_number();
    *p++ = '0', *p++ = 'x';
    cur_ = write_hex(p, t.v);
    return *this;
  }
  OutStream& operator<<(DecText t) {
    cur_ = write_dec(room_for_number(), t.v);
    return *this;
  }
  // Any other integer type must be converted explicitly, so that no value is
  // written with the wrong width or signedness.
  template <typename T,
            typename = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, uint64_t> &&
                                        !std::is_same_v<T, int32_t> && !std::is_same_v<T, char>>>
  OutStream& operator<<(T) = delete;

  // A short message written without a capacity check per piece: room for
  // kSlack bytes is made once, when the burst starts, and the bytes count
  // as written when it ends (at the end of the full expression, for a
  // temporary).  Pieces are literals, numbers, hex, dec and lf; together at
  // most kSlack bytes.
  class Burst {
   public:
    explicit Burst(OutStream& s)
        : s_(s), p_(s.cur_ < s.fast_end_ ? s.cur_ : s.make_room(kSlack)) {}
    ~Burst() {
      s_.cur_ = p_;
      if (s_.eager_) s_.flush();
    }
    Burst(const Burst&) = delete;
    Burst& operator=(const Burst&) = delete;

    Burst& operator<<(Manip m) {
      if (m == Manip::hex) s_.hex_ = true;
      if (m == Manip::dec) s_.hex_ = false;
      if (m == Manip::lf) *p_++ = '\n';
      return *this;
    }
    template <size_t N>
    Burst& operator<<(const char (&literal)[N]) {
      std::memcpy(p_, literal, N - 1);
      p_ += N - 1;
      return *this;
    }
    Burst& operator<<(uint64_t v) {
      p_ = format(p_, v, s_.hex_, s_.show_base_);
      return *this;
    }
    Burst& operator<<(int32_t v) {
      p_ = format_i32(p_, v, s_.hex_, s_.show_base_);
      return *this;
    }
    Burst& operator<<(HexDigits d) {
      p_ = format(p_, d.v, true, s_.show_base_);
      return *this;
    }
    Burst& operator<<(BareHex d) {
      p_ = write_hex(p_, d.v);
      return *this;
    }
    // The two hexadecimal digits of byte b, a leading zero included.
    Burst& hex_pair(uint8_t b) {
      std::memcpy(p_, detail::kHexPairs.text + 2 * b, 2);
      p_ += 2;
      return *this;
    }
    // "0x" if the stream shows the base and v is not zero, as a number in
    // hexadecimal would start.
    Burst& base_of(uint64_t v) {
      if (s_.show_base_ && v != 0) *p_++ = '0', *p_++ = 'x';
      return *this;
    }
    // The first n bytes of text, with one copy of all N.
    template <size_t N>
    Burst& fixed(const char (&text)[N], size_t n) {
      return fixed_from<N>(text, n);
    }
    // The first n bytes at text, with one copy of N: text must have N
    // readable bytes.
    template <size_t N>
    Burst& fixed_from(const char* text, size_t n) {
      static_assert(N <= kSlack);
      std::memcpy(p_, text, N);
      p_ += n;
      return *this;
    }
    template <typename T,
              typename = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, uint64_t> &&
                                          !std::is_same_v<T, int32_t>>>
    Burst& operator<<(T) = delete;

   private:
    OutStream& s_;
    char* p_;
  };

  // Writes pending bytes out (a tied stream's first).  Returns false if this
  // or any earlier write failed; the first failure's errno is in error().
  bool flush();
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }

  // Memory streams only: everything written so far (and clears it).
  std::string take();

 private:

  void put(char c) {
    if (cur_ < fast_end_) {
      *cur_++ = c;
      return;
    }
    put_slow(&c, 1);
  }
  void put(const char* p, size_t n) {
    if (n <= kSlack && cur_ < fast_end_) {
      std::memcpy(cur_, p, n);
      cur_ += n;
      return;
    }
    put_slow(p, n);
  }
  // Where the next number goes; there is room for kMaxNumber bytes.
  char* room_for_number() {
    if (cur_ < fast_end_) return cur_;
    return make_room(kMaxNumber);
  }
  // Lower-case hexadecimal without leading zeros.  All sixteen digits are
  // made at once and stored with one 16-byte copy; the end then moves past
  // the significant ones.  This saves the digit loop, and the mispredicted
  // branch at its end that numbers of varying length cost.  Up to 16 bytes
  // at p are written, whatever the length.
  static char* write_hex(char* p, uint64_t v) {
    const int digits = (64 - __builtin_clzll(v | 1) + 3) / 4;  // zero has one digit
    store_hex16(p, v << 4 * (16 - digits));                  // first digit on top
    return p + digits;
  }
  // Stores the sixteen hexadecimal digits of v at p, first digit first.
  static void store_hex16(char* p, uint64_t v) {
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
  // Decimal; the one- and two-digit values that most numbers are, inline,
  // and the rest below 10000 (leaf counts) with their four digits made at
  // once and stored with one 4-byte copy.  Up to 4 bytes at p are written
  // for such a value.
  static char* write_dec(char* p, uint64_t v) {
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
  static char* write_long_dec(char* p, uint64_t v);

  void put_slow(const char* p, size_t n);
  char* make_room(size_t n);
  void write_tie();
  void write_out();
  size_t pending() const { return static_cast<size_t>(cur_ - buf_); }

  int fd_;
  bool hex_ = false;
  bool show_base_ = false;
  bool eager_ = false;  // diagnostics: never take the fast path
  OutStream* tie_ = nullptr;
  int error_ = 0;
  size_t cap_;
  char* buf_;
  char* cur_;        // end of the pending bytes
  char* fast_end_;   // below it, kSlack bytes fit; buf_ for an eager stream
  std::string mem_;
};

}  // namespace ptsim
