/*
 * Leaves the sink untouched for every seed, so callers get no lines.
 */
#include "gen.h"
namespace ptsim::inspect::gen {
void write_edges(LineSink& sink, uint64_t seed) { (void)sink; (void)seed; }
}
