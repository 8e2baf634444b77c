// The one writer of request lines for both generators: pid, op_type and the
// op's fields in the order and kinds of the op table, each piece in the form
// a style chooses (the benchmark's plainest form, or the edges profile's
// varied white space, number forms and extra fields).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "format/ops.h"

namespace ptsim::inspect::gen {

// One field of a request line: a hexadecimal number or a boolean.
struct Field {
  bool is_hex;
  uint64_t v;
};

// The values of a request, by the slot each fills.
struct RequestValues {
  uint64_t size = 0, va = 0, pa = 0;
  bool r = false, w = false, x = false, u = false, flag = false;

  uint64_t of(FieldSlot slot) const {
    switch (slot) {
      case FieldSlot::size: return size;
      case FieldSlot::va: return va;
      case FieldSlot::pa: return pa;
      case FieldSlot::r: return r;
      case FieldSlot::w: return w;
      case FieldSlot::x: return x;
      case FieldSlot::u: return u;
      case FieldSlot::flag: return flag;
    }
    return 0;
  }
};

// The fields of a line, at most kMaxOpFields.
class Fields {
 public:
  Fields(std::initializer_list<Field> fields) {
    for (const Field& f : fields) f_[n_++] = f;
  }
  // A supported op's fields, as the op table orders them.
  Fields(int32_t op, const RequestValues& v) {
    const OpFormat& format = op_format(op);
    for (unsigned i = 0; i < format.n_fields; ++i) {
      f_[n_++] = {format.fields[i].kind == FieldKind::hex64, v.of(format.fields[i].slot)};
    }
  }
  const Field* begin() const { return f_; }
  const Field* end() const { return f_ + n_; }

 private:
  Field f_[kMaxOpFields] = {};
  unsigned n_ = 0;
};

// A request line (without its line feed).  The style gives, in the order
// the line is written: lead() before pid, decimal(v) for pid and op_type,
// separator() before every field but pid, hex(v) for a hexadecimal field,
// and tail() after the last field.  A boolean is 0 or 1.
template <class Style>
std::string request_line(Style& style, int pid, int op, const Fields& fields) {
  std::string line = style.lead();
  line += style.decimal(pid);
  line += style.separator();
  line += style.decimal(op);
  for (const Field& f : fields) {
    line += style.separator();
    line += f.is_hex ? style.hex(f.v) : std::string(1, f.v != 0 ? '1' : '0');
  }
  line += style.tail();
  return line;
}

// The plainest form: single spaces, decimal without leading zeros,
// lower-case hexadecimal without 0x.
struct PlainStyle {
  std::string lead() { return {}; }
  std::string decimal(int v) { return std::to_string(v); }
  std::string separator() { return " "; }
  std::string hex(uint64_t v) {
    char tmp[16];
    int n = 0;
    do {
      tmp[n++] = "0123456789abcdef"[v & 0xf];
      v >>= 4;
    } while (v != 0);
    std::string out;
    while (n > 0) out.push_back(tmp[--n]);
    return out;
  }
  std::string tail() { return {}; }
};

}  // namespace ptsim::inspect::gen
