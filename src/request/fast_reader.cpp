// The fast request reader's shape cache.
#include "request/fast_reader.h"

namespace ptsim::fast_reader {

#if defined(__SSE2__)
Shape kShapes[1u << kShapeBits];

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
#endif

}  // namespace ptsim::fast_reader
