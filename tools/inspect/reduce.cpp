// ptsim-inspect reduce: shrinks a request file on which a candidate differs.
#include "inspect.h"
#include "outputs.h"

namespace ptsim::inspect {

int run_reduce(const std::vector<std::string_view>&) { return kStatusTrouble; }

}  // namespace ptsim::inspect
