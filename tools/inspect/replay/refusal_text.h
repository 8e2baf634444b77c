// A refusal's trace text as the kit looks for it: the operation's name, ":",
// the number in decimal or (when an earlier message left the trace
// hexadecimal) in hexadecimal, and " ERROR.".  Built at compile time from
// the refusal codes, so that a reader's tables name refusals, not numbers.
#pragma once

#include <cstddef>
#include <string_view>

#include "format/refusals.h"

namespace ptsim::inspect {

struct RefusalText {
  char text[48] = {};
  size_t size = 0;

  constexpr RefusalText(const Refusal& refusal, bool hex = false) {
    for (const char c : refusal.op) text[size++] = c;
    text[size++] = ':';
    const unsigned base = hex ? 16 : 10;
    char digits[16] = {};
    size_t n = 0;
    for (auto v = static_cast<unsigned>(refusal.number); n == 0 || v != 0; v /= base) {
      digits[n++] = "0123456789abcdef"[v % base];
    }
    while (n > 0) text[size++] = digits[--n];
    for (const char c : std::string_view(kRefusalEnd)) text[size++] = c;
  }
  constexpr operator const char*() const { return text; }
  constexpr std::string_view view() const { return {text, size}; }
};

// Each refusal as the trace writes it in decimal.
inline constexpr RefusalText kSwapInHugeValidText{kSwapInHugeValid};
inline constexpr RefusalText kSwapInNoLv1Text{kSwapInNoLv1};
inline constexpr RefusalText kSwapInValidText{kSwapInValid};
inline constexpr RefusalText kPromoteInvalidPageText{kPromoteInvalidPage};
inline constexpr RefusalText kPromoteFramesText{kPromoteFrames};
inline constexpr RefusalText kPromoteFlagsText{kPromoteFlags};
inline constexpr RefusalText kSplitTableText{kSplitTable};

static_assert(RefusalText(kSwapInHugeValid).view() == "handle_swap_in:326 ERROR.");
static_assert(RefusalText(kSwapInHugeValid, true).view() == "handle_swap_in:146 ERROR.");

}  // namespace ptsim::inspect
