// The numbered refusals of the table operations.  Each is traced as the
// operation's name, ":", its number and " ERROR." (in the trace's current
// base unless the writer switches it), then a flush; the promotion's refusal
// for an invalid page adds that page's lv2 index before the flush.
#pragma once

#include <cstdint>
#include <string_view>

#include "stream/out_stream.h"

namespace ptsim {

struct Refusal {
  std::string_view op;  // the operation that refuses
  int32_t number;
};

// A huge-page swap-in whose lv1 entry is already valid.
inline constexpr Refusal kSwapInHugeValid{"handle_swap_in", 326};
// A 4 KiB swap-in whose lv1 entry is not valid.
inline constexpr Refusal kSwapInNoLv1{"handle_swap_in", 337};
// A 4 KiB swap-in whose lv2 entry is already valid.
inline constexpr Refusal kSwapInValid{"handle_swap_in", 342};
// A promotion of a block with an invalid page (its lv2 index follows).
inline constexpr Refusal kPromoteInvalidPage{"do_promote", 442};
// A promotion of a block whose frames are not consecutive.
inline constexpr Refusal kPromoteFrames{"do_promote", 446};
// A promotion of a block whose pages differ in a flag other than w.
inline constexpr Refusal kPromoteFlags{"do_promote", 457};
// A split of a block whose lv1 entry is a table pointer.
inline constexpr Refusal kSplitTable{"do_split_hugepage", 516};

inline constexpr Refusal kRefusals[] = {kSwapInHugeValid, kSwapInNoLv1,   kSwapInValid,
                                        kPromoteInvalidPage, kPromoteFrames, kPromoteFlags,
                                        kSplitTable};

// What follows a refusal's number.
inline constexpr char kRefusalEnd[] = " ERROR.";

// The refusal's message, the number in the stream's current base; the
// caller adds what follows and the flush.
inline OutStream& operator<<(OutStream& stream, const Refusal& refusal) {
  return stream << refusal.op << ":" << refusal.number << kRefusalEnd;
}

}  // namespace ptsim
