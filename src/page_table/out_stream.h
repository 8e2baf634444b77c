// Buffered output stream with a persistent number base.
//
// Every stream ptsim writes (trace, diagnostics, result file) keeps its own
// current base: a switch to hexadecimal or decimal lasts until the next switch
// on that stream, across messages, operations and requests.  Hexadecimal
// digits are lower case without leading zeros; signed 32-bit values appear as
// their two's complement, unsigned 64-bit values as themselves.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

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
constexpr DecText dec_text(uint64_t v) { return DecText{v}; }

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
    tie_ = tie;
    tie->tie_ = this;
  }

  bool hex_mode() const { return hex_; }
  bool show_base() const { return show_base_; }

  // Formats v at p as a stream in the given base and show-base setting
  // would; returns the end.  p must have room for kMaxNumber bytes.
  static char* format(char* p, uint64_t v, bool in_hex, bool with_base) {
    if (!in_hex) return write_dec(p, v);
    if (with_base && v != 0) *p++ = '0', *p++ = 'x';
    return write_hex(p, v);
  }
  static constexpr size_t kMaxNumber = 24;  // "0x" and 20 digits fit

  OutStream& operator<<(Manip m) {
    switch (m) {
      case Manip::hex: hex_ = true; break;
      case Manip::dec: hex_ = false; break;
      case Manip::lf: put('\n'); if (eager_) flush(); break;
      case Manip::endl: put('\n'); flush(); break;
    }
    return *this;
  }
  OutStream& operator<<(std::string_view s) {
    put(s.data(), s.size());
    return *this;
  }
  OutStream& operator<<(const char* s) { return *this << std::string_view(s); }
  OutStream& operator<<(char c) {
    put(c);
    return *this;
  }
  OutStream& operator<<(uint64_t v) {
    len_ = static_cast<size_t>(format(reserve(kMaxNumber), v, hex_, show_base_) - buf_);
    return *this;
  }
  OutStream& operator<<(int32_t v) {
    if (hex_) return *this << static_cast<uint64_t>(static_cast<uint32_t>(v));
    char* p = reserve(kMaxNumber);
    if (v < 0) *p++ = '-';
    p = write_dec(p, v < 0 ? 0 - static_cast<uint64_t>(static_cast<int64_t>(v))
                           : static_cast<uint64_t>(v));
    len_ = static_cast<size_t>(p - buf_);
    return *this;
  }
  OutStream& operator<<(HexText t) {
    char* p = reserve(kMaxNumber);
    *p++ = '0', *p++ = 'x';
    len_ = static_cast<size_t>(write_hex(p, t.v) - buf_);
    return *this;
  }
  OutStream& operator<<(DecText t) {
    len_ = static_cast<size_t>(write_dec(reserve(kMaxNumber), t.v) - buf_);
    return *this;
  }
  // Any other integer type must be converted explicitly, so that no value is
  // written with the wrong width or signedness.
  template <typename T,
            typename = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, uint64_t> &&
                                        !std::is_same_v<T, int32_t> && !std::is_same_v<T, char>>>
  OutStream& operator<<(T) = delete;

  // Writes pending bytes out (a tied stream's first).  Returns false if this
  // or any earlier write failed; the first failure's errno is in error().
  bool flush();
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }

  // Memory streams only: everything written so far (and clears it).
  std::string take();

 private:

  void put(char c) {
    if (len_ < cap_ && !eager_) {
      buf_[len_++] = c;
      return;
    }
    put_slow(&c, 1);
  }
  void put(const char* p, size_t n) {
    if (n <= cap_ - len_ && !eager_) {
      std::memcpy(buf_ + len_, p, n);
      len_ += n;
      return;
    }
    put_slow(p, n);
  }
  // Room for n bytes at the end of the buffer (n <= kMaxNumber).
  char* reserve(size_t n) {
    if (cap_ - len_ < n || eager_) make_room(n);
    return buf_ + len_;
  }
  static char* write_hex(char* p, uint64_t v) {
    const int digits = v == 0 ? 1 : (64 - __builtin_clzll(v) + 3) / 4;
    char* end = p + digits;
    do {
      *--end = "0123456789abcdef"[v & 0xf];
      v >>= 4;
    } while (v != 0);
    return p + digits;
  }
  static char* write_dec(char* p, uint64_t v);

  void put_slow(const char* p, size_t n);
  void make_room(size_t n);
  void write_tie();
  void write_out();

  int fd_;
  bool hex_ = false;
  bool show_base_ = false;
  bool eager_ = false;
  OutStream* tie_ = nullptr;
  int error_ = 0;
  size_t len_ = 0;
  size_t cap_;
  char* buf_;
  std::string mem_;
};

}  // namespace ptsim
