// The fixed text of the diagnostics (standard error) about the request file's
// content: what the table operations, the request handler and the request
// loop write before their numbers, and what the kit reads diagnostics back by.
#pragma once

namespace ptsim::diag {

// A maintenance operation given a size it does not take, in hexadecimal.
inline constexpr char kUnsupportedPageSize[] = "ERROR: unsupported page size: ";
inline constexpr char kUnsupportedSplitSize[] = "ERROR: unsupported split size: ";
inline constexpr char kUnsupportedPromotionSize[] = "ERROR: unsupported promotion size: ";
// A va, or an access's range, outside the modelled 8 MiB.
inline constexpr char kVaOutside[] = "ERROR: va outside the modelled 8 MiB: ";
inline constexpr char kAccessOutside[] = "ERROR: access outside the modelled 8 MiB: va ";
// An op_type outside 0-10, and the request loop's line after it.
inline constexpr char kUnsupportedOpType[] = "ERROR: unsupported op_type: ";
inline constexpr char kReqHandlerRet[] = "ERROR: req_handler ret: ";

}  // namespace ptsim::diag
