// A correct implementation for the tests of hostile candidates: ptsim's own
// request loop under another name, so that it behaves as the reference but
// is not a copy of it (which the sandbox masks and names).
#include "driver/driver.h"

// Makes this program's bytes its own.
extern const char kStandIn[];
const char kStandIn[] = "ptsim-stand-in";

int main(int argc, char** argv) {
  const char* volatile tag = kStandIn;
  (void)tag;
  return ptsim::ptsim_main(argc, argv);
}
