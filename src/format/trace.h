// The fixed text of the trace (standard output): what the request handler
// and the table operations write around the numbers, and what the kit reads
// the trace back by.
#pragma once

#include <string_view>

namespace ptsim::trace {

// Every request: an empty line, then the header and its op_type in decimal.
inline constexpr char kHeader[] = " --- op_type: ";
// A maintenance request ends with "report op_type " {op_type} " ret " {ret}.
inline constexpr char kTrailer[] = "report op_type ";
inline constexpr char kTrailerRet[] = " ret ";

// The entries a map or unmap touches, each as its name and its value.
inline constexpr char kLv0[] = "lv0 ";
inline constexpr char kLv1[] = "lv1 ";
inline constexpr char kLv2[] = "lv2 ";
// An attribute update: the old flag byte, the arrow, the new one.
inline constexpr char kLv1Attr[] = "lv1 attr ";
inline constexpr char kLv2Attr[] = "lv2 attr ";
inline constexpr char kAttrArrow[] = " --> ";

// A walk: lv0 and lv1 as above, then the leaf it checks and the check's
// result after kErr (0 when it passed).
inline constexpr char kCheckLv2[] = "check lv2 pte ";
inline constexpr char kCheckHuge[] = "huge page check lv1 pte ";
inline constexpr char kErr[] = " err ";
// Each page an access walks: its address.
inline constexpr char kCurVa[] = "cur_va ";
// An upper-level entry that is not valid, on a walk or a swap.
inline constexpr char kInvalidLv0[] = "ERROR: invalid lv0 at va: ";
inline constexpr char kInvalidLv1[] = "ERROR: invalid lv1 at va: ";

// An access's outcome for one process.  The 0x is literal text.
inline constexpr char kAccessOk[] = "access OK, pa: 0x";
inline constexpr char kAccessFailed[] = "access failed err: ";

// A fixed text as a view, for readers.
template <size_t N>
constexpr std::string_view view(const char (&text)[N]) {
  return std::string_view(text, N - 1);
}

}  // namespace ptsim::trace
