// Buffered output stream with a persistent number base.
//
// Every stream ptsim writes (trace, diagnostics, result file) keeps its own
// current base: a switch to hexadecimal or decimal lasts until the next switch
// on that stream, across messages, operations and requests.  Hexadecimal
// digits are lower case without leading zeros; signed 32-bit values appear as
// their two's complement, unsigned 64-bit values as themselves.
#pragma once

#include <cstdint>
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

  // A stream that writes to file descriptor fd, or kMemory, or kDiscard.
  explicit OutStream(int fd = kMemory);
  // An unbuffered stream on fd that flushes `tie` before each of its writes.
  OutStream(int fd, OutStream* tie) : OutStream(fd) { set_unbuffered(tie); }
  ~OutStream();
  OutStream(const OutStream&) = delete;
  OutStream& operator=(const OutStream&) = delete;

  // Points the stream at another descriptor; pending bytes are flushed first.
  void set_fd(int fd);
  // Writes "0x" before every non-zero hexadecimal number.
  void set_show_base(bool on) { show_base_ = on; }
  // Unbuffered: every insertion is written at once, after flushing `tie`.
  void set_unbuffered(OutStream* tie) {
    unbuffered_ = true;
    tie_ = tie;
  }

  bool hex_mode() const { return hex_; }

  OutStream& operator<<(Manip m);
  OutStream& operator<<(std::string_view s);
  OutStream& operator<<(const char* s) { return *this << std::string_view(s); }
  OutStream& operator<<(char c);
  OutStream& operator<<(uint64_t v);
  OutStream& operator<<(int32_t v);
  OutStream& operator<<(HexText t);
  OutStream& operator<<(DecText t);
  // Any other integer type must be converted explicitly, so that no value is
  // written with the wrong width or signedness.
  template <typename T,
            typename = std::enable_if_t<std::is_integral_v<T> && !std::is_same_v<T, uint64_t> &&
                                        !std::is_same_v<T, int32_t> && !std::is_same_v<T, char>>>
  OutStream& operator<<(T) = delete;

  // Writes pending bytes out.  Returns false if this or any earlier write
  // failed; the first failure's errno is kept in error().
  bool flush();
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }

  // Memory streams only: everything written so far (and clears it).
  std::string take();

 private:
  void append(const char* p, size_t n);
  void after_insert();

  static constexpr size_t kBufSize = 1 << 16;
  int fd_;
  bool hex_ = false;
  bool show_base_ = false;
  bool unbuffered_ = false;
  OutStream* tie_ = nullptr;
  int error_ = 0;
  size_t len_ = 0;
  char* buf_;
  std::string mem_;
};

}  // namespace ptsim
