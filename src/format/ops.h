// The request format's operations: for each op_type its name and the fields
// a request line gives after pid and op_type, in order, with each field's
// kind.  The readers of request lines are built from this table, and the
// kit names operations and fields from it.
#pragma once

#include <cstdint>
#include <string_view>

namespace ptsim {

enum OpType : int32_t {
  OP_MAP = 0,
  OP_SWAP_IN = 1,
  OP_UPDATE_ATTRIBUTE = 2,
  OP_UNMAP = 3,
  OP_SWAP_OUT = 4,
  OP_SWAP_OUT_ALL = 5,
  OP_SPLIT = 6,
  OP_SPLIT_ALL = 7,
  OP_PROMOTE = 8,
  OP_PROMOTE_ALL = 9,
  OP_MACC = 10,
};
inline constexpr int32_t OP_LAST = OP_MACC;
inline constexpr int NUM_OPS = OP_LAST + 1;

// How a field is written: a hexadecimal number of up to 64 bits (with or
// without 0x, either case), or a boolean 0 or 1.
enum class FieldKind : uint8_t { hex64, boolean };
// Which value of a request a field gives.
enum class FieldSlot : uint8_t { size, va, pa, r, w, x, u, flag };

struct FieldFormat {
  std::string_view name;  // as diagnostics name the field
  FieldKind kind;
  FieldSlot slot;
};

inline constexpr int kMaxOpFields = 7;

struct OpFormat {
  std::string_view name;
  uint8_t n_fields;
  FieldFormat fields[kMaxOpFields];

  // The number of fields of each kind.
  constexpr unsigned count(FieldKind kind) const {
    unsigned n = 0;
    for (unsigned i = 0; i < n_fields; ++i) n += fields[i].kind == kind;
    return n;
  }
  constexpr bool takes(FieldSlot slot) const {
    for (unsigned i = 0; i < n_fields; ++i) {
      if (fields[i].slot == slot) return true;
    }
    return false;
  }
};

namespace op_fields {
inline constexpr FieldFormat size{"size", FieldKind::hex64, FieldSlot::size};
inline constexpr FieldFormat va{"va", FieldKind::hex64, FieldSlot::va};
inline constexpr FieldFormat pa{"pa", FieldKind::hex64, FieldSlot::pa};
inline constexpr FieldFormat r{"r", FieldKind::boolean, FieldSlot::r};
inline constexpr FieldFormat w{"w", FieldKind::boolean, FieldSlot::w};
inline constexpr FieldFormat x{"x", FieldKind::boolean, FieldSlot::x};
inline constexpr FieldFormat u{"u", FieldKind::boolean, FieldSlot::u};
// An access names its permission fields by the kind of access.
inline constexpr FieldFormat read{"read", FieldKind::boolean, FieldSlot::r};
inline constexpr FieldFormat write{"write", FieldKind::boolean, FieldSlot::w};
inline constexpr FieldFormat exec{"exec", FieldKind::boolean, FieldSlot::x};
inline constexpr FieldFormat user{"user", FieldKind::boolean, FieldSlot::u};
inline constexpr FieldFormat flag{"flag", FieldKind::boolean, FieldSlot::flag};
}  // namespace op_fields

// Indexed by op_type.
inline constexpr OpFormat kOpFormats[NUM_OPS] = {
    {"map", 7,
     {op_fields::size, op_fields::va, op_fields::pa, op_fields::r, op_fields::w, op_fields::x,
      op_fields::u}},
    {"swap_in", 2, {op_fields::size, op_fields::va}},
    {"update_attribute", 6,
     {op_fields::size, op_fields::va, op_fields::r, op_fields::w, op_fields::x, op_fields::u}},
    {"unmap", 2, {op_fields::size, op_fields::va}},
    {"swap_out", 2, {op_fields::size, op_fields::va}},
    {"swap_out_all", 0, {}},
    {"split", 2, {op_fields::size, op_fields::va}},
    {"split_all", 1, {op_fields::size}},
    {"promote", 3, {op_fields::size, op_fields::va, op_fields::flag}},
    {"promote_all", 2, {op_fields::size, op_fields::flag}},
    {"macc", 6,
     {op_fields::size, op_fields::va, op_fields::read, op_fields::write, op_fields::exec,
      op_fields::user}},
};

// The format of a supported op_type.
constexpr const OpFormat& op_format(int32_t op) { return kOpFormats[op]; }
constexpr bool is_supported_op(int32_t op) { return op >= 0 && op <= OP_LAST; }
// Maintenance requests (all but the access) end with a trailer and a
// summary block; an access with one result line per process.
constexpr bool is_maintenance_op(int32_t op) { return is_supported_op(op) && op != OP_MACC; }

}  // namespace ptsim
