// Buffered output stream with a persistent number base.
//
// Every stream ptsim writes (trace, diagnostics, result file) keeps its own
// current base: a switch to hexadecimal or decimal lasts until the next switch
// on that stream, across messages, operations and requests.  Hexadecimal
// digits are lower case without leading zeros; signed 32-bit values appear as
// their two's complement, unsigned 64-bit values as themselves.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "stream/number_text.h"

namespace ptsim {

// Base switches, used as `out << hex << value`: they write nothing.
enum class Base { hex, dec };
inline constexpr Base hex = Base::hex;
inline constexpr Base dec = Base::dec;
// A line feed.
struct LineFeed {};
inline constexpr LineFeed lf{};
// A line feed, then a flush.  A burst has no flush of its own, so only the
// stream takes this one: `burst << endl` does not compile.
struct LineFlush {};
inline constexpr LineFlush endl{};

// How a stream writes a number at a point: its current base and whether it
// shows the 0x of hexadecimal numbers.
struct NumberStyle {
  bool hex;
  bool show_base;
};

// The kinds of number a stream writes.  Each has one writer, write(p,
// style), which stores the number at p (room for number_text::kMaxNumber
// bytes) and returns the end; the stream and its bursts take every kind
// alike.

// In the stream's base (uint64_t and int32_t operands are written as these).
struct InBase {
  uint64_t v;
  char* write(char* p, NumberStyle s) const {
    return number_text::format(p, v, s.hex, s.show_base);
  }
};
struct InBaseSigned {
  int32_t v;  // in hexadecimal, its 32-bit two's complement
  char* write(char* p, NumberStyle s) const {
    return number_text::format_i32(p, v, s.hex, s.show_base);
  }
};
// 0x and hexadecimal digits, whatever the stream's base and without changing
// it: for ptsim's own messages, which must not disturb the base that later
// messages are written in.
struct HexText {
  uint64_t v;
  char* write(char* p, NumberStyle) const {
    *p++ = '0', *p++ = 'x';
    return number_text::write_hex(p, v);
  }
};
constexpr HexText hex_text(uint64_t v) { return HexText{v}; }
// Decimal, whatever the stream's base and without changing it.
struct DecText {
  uint64_t v;
  char* write(char* p, NumberStyle) const { return number_text::write_dec(p, v); }
};
constexpr DecText dec_text(uint64_t v) { return DecText{v}; }
// Hexadecimal (with 0x if the stream shows the base), for text written just
// after a switch to hexadecimal: the piece needs no test of the base.
struct HexDigits {
  uint64_t v;
  char* write(char* p, NumberStyle s) const {
    return number_text::format(p, v, true, s.show_base);
  }
};
constexpr HexDigits hex_digits(uint64_t v) { return HexDigits{v}; }
// Hexadecimal digits alone, never 0x: for text that holds its own prefix.
struct BareHex {
  uint64_t v;
  char* write(char* p, NumberStyle) const { return number_text::write_hex(p, v); }
};
constexpr BareHex bare_hex(uint64_t v) { return BareHex{v}; }
// The two hexadecimal digits of a byte, a leading zero included.
struct HexPair {
  uint8_t b;
  char* write(char* p, NumberStyle) const {
    std::memcpy(p, number_text::kHexPairs.text + 2 * b, 2);
    return p + 2;
  }
};
constexpr HexPair hex_pair(uint8_t b) { return HexPair{b}; }
// One of the two numbers of number_text::two_hex (k 0 or 1), its digits
// alone, never 0x.
struct HexOfTwo {
  const number_text::TwoHex& t;
  unsigned k;
  char* write(char* p, NumberStyle) const {
    std::memcpy(p, &t.text[k], 8);
    return p + t.len[k];
  }
};
// "0x" if the stream shows the base and v is not zero, as v in hexadecimal
// would start; for v's digits written as text of their own after it.
struct BaseOf {
  uint64_t v;
  char* write(char* p, NumberStyle s) const {
    if (s.show_base && v != 0) *p++ = '0', *p++ = 'x';
    return p;
  }
};
constexpr BaseOf base_of(uint64_t v) { return BaseOf{v}; }

// N bytes of text (a multiple of 16) read once and stored again and again:
// held in 16-byte registers with SSE2, which stores through a char pointer
// cannot alias, so that they are not read again for each copy.  (One
// member per 16 bytes, not an array: the compiler keeps members of a local
// in registers.)
template <size_t N>
class HeldText;
template <>
class HeldText<16> {
 public:
  __attribute__((always_inline)) explicit HeldText(const char* text) {
#if defined(__SSE2__)
    v_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text));
#else
    std::memcpy(v_, text, 16);
#endif
  }
  __attribute__((always_inline)) void store(char* p) const {
#if defined(__SSE2__)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v_);
#else
    std::memcpy(p, v_, 16);
#endif
  }

 private:
#if defined(__SSE2__)
  __m128i v_;
#else
  char v_[16];
#endif
};

template <size_t N>
class HeldText {
  static_assert(N % 16 == 0 && N > 0);

 public:
  __attribute__((always_inline)) explicit HeldText(const char* text)
      : first_(text), rest_(text + 16) {}
  // Stores the N bytes at p.
  __attribute__((always_inline)) void store(char* p) const {
    first_.store(p);
    rest_.store(p + 16);
  }

 private:
  HeldText<16> first_;
  HeldText<N - 16> rest_;
};
template <class T>
concept NumberPiece = requires(const T& n, char* p, NumberStyle s) {
  { n.write(p, s) } -> std::same_as<char*>;
};
// Integers other than uint64_t and int32_t must be converted explicitly, so
// that no value is written with the wrong width or signedness.
template <class T>
concept OtherInteger = std::is_integral_v<T> && !std::is_same_v<T, uint64_t> &&
                       !std::is_same_v<T, int32_t> && !std::is_same_v<T, char>;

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
  NumberStyle style() const { return NumberStyle{hex_, show_base_}; }

  // Bytes that always fit below the buffer's end when the fast path is
  // taken: short pieces and numbers are copied after a single comparison.
  static constexpr size_t kSlack = 160;

  OutStream& operator<<(Base b) {
    hex_ = b == Base::hex;
    return *this;
  }
  OutStream& operator<<(LineFeed) {
    if (cur_ < fast_end_) {
      *cur_++ = '\n';
    } else {
      put_slow("\n", 1);
      if (eager_) flush();
    }
    return *this;
  }
  OutStream& operator<<(LineFlush) {
    put('\n');
    flush();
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
  OutStream& operator<<(char c) {
    put(c);
    return *this;
  }
  template <NumberPiece N>
  OutStream& operator<<(const N& n) {
    cur_ = n.write(room_for_number(), style());
    return *this;
  }
  OutStream& operator<<(uint64_t v) { return *this << InBase{v}; }
  OutStream& operator<<(int32_t v) { return *this << InBaseSigned{v}; }
  template <OtherInteger T>
  OutStream& operator<<(T) = delete;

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

  // A short message written without a capacity check per piece: room for
  // kSlack bytes is made once, when the burst starts, and the bytes count
  // as written when it ends (at the end of the full expression, for a
  // temporary).  Pieces are literals, numbers, base switches and line
  // feeds; together at most kSlack bytes.  A FitBurst (kChecked false)
  // neither tests for room nor flushes: only after has_room(0), which a
  // diagnostic stream never has.
  template <bool kChecked>
  class BurstOf {
   public:
    __attribute__((always_inline)) explicit BurstOf(OutStream& s)
        : s_(s),
          p_(!kChecked || s.cur_ < s.fast_end_ ? s.cur_ : s.make_room(kSlack)),
          style_(s.style()) {}
    __attribute__((always_inline)) ~BurstOf() {
      s_.cur_ = p_;
      if (kChecked && s_.eager_) s_.flush();
    }
    BurstOf(const BurstOf&) = delete;
    BurstOf& operator=(const BurstOf&) = delete;

    BurstOf& operator<<(Base b) {
      s_.hex_ = style_.hex = b == Base::hex;
      return *this;
    }
    BurstOf& operator<<(LineFeed) {
      *p_++ = '\n';
      return *this;
    }
    template <size_t N>
    BurstOf& operator<<(const char (&literal)[N]) {
      std::memcpy(p_, literal, N - 1);
      p_ += N - 1;
      return *this;
    }
    template <NumberPiece N>
    BurstOf& operator<<(const N& n) {
      p_ = n.write(p_, style_);
      return *this;
    }
    BurstOf& operator<<(uint64_t v) { return *this << InBase{v}; }
    BurstOf& operator<<(int32_t v) { return *this << InBaseSigned{v}; }
    template <OtherInteger T>
    BurstOf& operator<<(T) = delete;

    // The first n bytes of text, with one copy of all N.
    template <size_t N>
    BurstOf& fixed(const char (&text)[N], size_t n) {
      return fixed_from<N>(text, n);
    }
    // The first n bytes at text, with one copy of N: text must have N
    // readable bytes.
    template <size_t N>
    BurstOf& fixed_from(const char* text, size_t n) {
      static_assert(N <= kSlack);
      std::memcpy(p_, text, N);
      p_ += n;
      return *this;
    }

   private:
    OutStream& s_;
    char* p_;
    // The stream's style, kept here as the burst sets it: the bytes the
    // burst stores could be the stream's own as far as the compiler knows,
    // so the stream's copy would be read again for every number.
    NumberStyle style_;
  };
  using Burst = BurstOf<true>;
  using FitBurst = BurstOf<false>;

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
    return make_room(number_text::kMaxNumber);
  }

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
