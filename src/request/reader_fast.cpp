// The fast request reader's cache of shapes and leads.
#include "request/reader_fast.h"

namespace ptsim::reader_fast {

#if defined(__SSE2__)
Shape shape_cache[1u << kShapeBits];

namespace {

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

  constexpr OpFields() = default;
  constexpr explicit OpFields(const OpFormat& op)
      : hex(static_cast<uint8_t>(op.count(FieldKind::hex64))),
        booleans(static_cast<uint8_t>(op.count(FieldKind::boolean))),
        flag(op.takes(FieldSlot::flag)),
        last(static_cast<uint8_t>(1 + hex + booleans)),
        digit_bytes(every_other(0xff, 16, booleans)) {}

  // n copies of unit, step bits apart.
  static constexpr uint64_t every_other(uint64_t unit, unsigned step, unsigned n) {
    uint64_t m = 0;
    for (unsigned j = 0; j < n; ++j) m |= unit << (step * j);
    return m;
  }
  // Whether the fast reader can store op's fields where it does: its
  // hexadecimal fields first, as size, va, pa in turn, then its booleans as
  // r, w, x, u in turn or the flag alone, all in one 8-byte word.
  static constexpr bool fits_reader(const OpFormat& op) {
    const unsigned hex = op.count(FieldKind::hex64);
    const bool flag = op.takes(FieldSlot::flag);
    if (hex > 3 || op.n_fields > hex + 4 || (flag && op.n_fields != hex + 1)) return false;
    for (unsigned i = 0; i < op.n_fields; ++i) {
      const FieldFormat& f = op.fields[i];
      const unsigned want = i < hex ? i : flag ? unsigned(FieldSlot::flag) : 3 + (i - hex);
      if ((f.kind == FieldKind::hex64) != (i < hex) || unsigned(f.slot) != want) return false;
    }
    return true;
  }
};
struct OpFieldTable {
  OpFields op[OP_LAST + 1] = {};
  bool sound = true;
  constexpr OpFieldTable() {
    for (int o = 0; o <= OP_LAST; ++o) {
      op[o] = OpFields(kOpFormats[o]);
      sound = sound && OpFields::fits_reader(kOpFormats[o]);
    }
  }
};
constexpr OpFieldTable kOpFields;
static_assert(kOpFields.sound, "the fast reader stores each op_type's fields by slot");

// The pid or op_type written in bytes [from, to) of lead as the reader
// takes it: the fewest digits, and for the pid a minus only before 1.
// -2 for any other text (neither field can be -2).
int32_t lead_number(const char* lead, unsigned from, unsigned to, bool pid) {
  const unsigned n = to - from;
  const char* p = lead + from;
  if (pid && n == 2 && p[0] == '-' && p[1] == '1') return -1;
  if (n == 1 && p[0] >= '0' && p[0] <= '9') return p[0] - '0';
  if (n == 2 && p[0] >= '1' && p[0] <= '9' && p[1] >= '0' && p[1] <= '9') {
    return 10 * (p[0] - '0') + (p[1] - '0');
  }
  return -2;
}

// Works out what the pair (spaces, lead) says into s.
void fill_shape(Shape& s, uint64_t spaces, uint64_t lead) {
  s = Shape{};
  s.spaces = spaces;
  s.lead = lead;
  if ((spaces >> kEdge) & 1) return;  // no line feed found, or too long a line
  uint64_t ends = spaces;
  unsigned fields = 0, start = 0;
  uint8_t starts[kMaxFields] = {}, lens[kMaxFields] = {};
  // Only a field that ends at a space or at the line's end in the window
  // counts: the spaces past the window's edge are not known.
  for (; ends != 0 && fields < kMaxFields; ++fields, ends &= ends - 1) {
    const unsigned end = static_cast<unsigned>(__builtin_ctzll(ends));
    if (end > kWindow) break;
    starts[fields] = static_cast<uint8_t>(start);
    lens[fields] = static_cast<uint8_t>(end - start);
    start = end + 1;
  }
  if (fields < 2) return;
  // The bytes of the pid and op_type fields, as lead_key kept them.
  const unsigned n = starts[1] + lens[1];
  if (n > kLeadBytes) return;
  char bytes[kLeadBytes];
  for (unsigned i = 0; i < n; ++i) {
    bytes[i] = static_cast<char>(lead >> (64 - 8 * kLeadBytes + 8 * i));
  }
  const int32_t pid = lead_number(bytes, 0, lens[0], true);
  const int32_t op = lead_number(bytes, starts[1], n, false);
  if (pid < -1 || pid > 2 || op < 0 || op > OP_LAST) return;

  // Every field the op_type takes is there, each of its length.
  const OpFields& f = kOpFields.op[op];
  if (f.last >= fields) return;
  for (unsigned j = 2; j <= f.last; ++j) {
    const bool hex = j < 2u + f.hex;
    if (hex ? lens[j] < 1 || lens[j] > 8 : lens[j] != 1) return;
  }
  for (unsigned k = 0; k < f.hex && k < 2; ++k) {
    s.word_at[k] = static_cast<int8_t>(starts[2 + k] + lens[2 + k] - 8);
    s.mask[k] = ~uint64_t{0} << (8 * (8 - lens[2 + k]));
  }
  if (f.hex > 2) {
    s.pa_start = starts[4];
    s.pa_shift = static_cast<uint8_t>(8 * (8 - lens[4]));
  }
  s.bool_start = f.booleans > 0 ? starts[2 + f.hex] : 0;
  s.bool_test = f.digit_bytes & 0x00fe00fe00fe00feull;
  s.bool_want = f.digit_bytes & 0x0030003000300030ull;
  s.flag_shift = f.flag ? 32 : 0;
  s.pid = pid;
  s.op = op;
}

}  // namespace

// Works out what the pair (spaces, lead) says into s, and returns s.
__attribute__((noinline)) Shape& make_shape(Shape& s, uint64_t spaces, uint64_t lead) {
  fill_shape(s, spaces, lead);
  return s;
}
#endif

}  // namespace ptsim::reader_fast
