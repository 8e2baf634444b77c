// ptsim: replays a request file against three processes' page tables.
#include "driver/driver.h"

int main(int argc, char** argv) { return ptsim::ptsim_main(argc, argv); }
