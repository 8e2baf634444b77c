// What a request reader needs of the lines it is handed, and the line
// source promises: the padding before and after each line, the least part
// of a long line held, and the pieces of a line too long to be held whole.
// The fast reader reads a line in fixed-size blocks without bounds checks;
// this is the contract that keeps those reads inside the source's buffer.
#pragma once

#include <cstddef>

namespace ptsim {

// Readable bytes that must follow the line feed after a line handed to
// the readers: the parser reads the line in 16-byte blocks and each
// field as an 8-byte word, and these keep every such read in bounds.
inline constexpr size_t kLinePadding = 80;

// Readable bytes that come before each line handed to the readers: the fast
// reader reads a field as the 8-byte word that ends where the field does.
inline constexpr size_t kLineHeadroom = 8;

// Readable bytes that follow the input not yet handed out as lines, for a
// reader that finds a line's end itself (LineReader::buffered), none of
// them a line feed: the fast reader then reads a window of the line's first
// bytes, and words that start inside it, and takes a line feed it finds
// there for the input's own.
inline constexpr size_t kFrontReach = 48;

// The least bound a reader accepts: a line handed out in part is always
// longer than the fast request reader looks.
inline constexpr size_t kMinLineHeld = 64;

// The rest of a line too long to be held whole, read a piece at a time.
class LinePieces {
 public:
  // True when the line handed out last is only its first part: the line is
  // at least as long as the bytes the reader holds, and its rest comes
  // through next_piece.
  bool partial() const { return partial_; }
  // For a partial line, the next bytes of its rest, [begin, end): they hold
  // no line feed and are followed by one, then by kLinePadding readable
  // bytes.  Valid until the next call; the line's first part stays valid
  // until the next line is read.  False once the line has ended (and for a
  // line that is not partial), with nothing moved or overwritten.
  virtual bool next_piece(const char*& begin, const char*& end) = 0;

 protected:
  ~LinePieces() = default;
  bool partial_ = false;
};

}  // namespace ptsim
