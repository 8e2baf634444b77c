// Whether this build takes the fast paths.  Each fast path writes exactly
// the bytes and makes exactly the table changes of a plain function beside
// it, which is always built: the tests hold the two against each other, and
// a build with PTSIM_FAST_PATHS 0 (cmake -DPTSIM_FAST_PATHS=OFF, and the
// library of ptsim-plain) carries every request out by the plain functions
// alone.  Each fast path is chosen at one point, by kFastPaths, and the
// choice is made when the code is compiled.
#pragma once

#ifndef PTSIM_FAST_PATHS
#error "PTSIM_FAST_PATHS must be 0 or 1: the library's CMake target defines it for its users"
#endif

namespace ptsim {

inline constexpr bool kFastPaths = PTSIM_FAST_PATHS != 0;

}  // namespace ptsim
