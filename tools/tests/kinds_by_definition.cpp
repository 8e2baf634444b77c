// kind_of against the man page's definitions (data/entry_kinds), for every
// level and every combination of v and r, w, x, including entries no request
// file can make (a leaf in lv0, an lv1 entry with flag bits but neither v nor
// r, w, x): each row is tried with r, w and x alone and together, and with
// the other flag bits, a frame and the rsw and reserved bits set or clear.
//   kinds_by_definition ENTRY_KINDS
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "replay/entries.h"

using namespace ptsim::inspect;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kinds_by_definition ENTRY_KINDS\n");
    return 2;
  }
  std::ifstream in(argv[1]);
  std::string line;
  int rows = 0, failures = 0, tried = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int level = 0, v = 0, rwx = 0;
    std::string kind;
    if (!(fields >> level >> v >> rwx >> kind)) {
      std::fprintf(stderr, "bad row: %s\n", line.c_str());
      return 2;
    }
    ++rows;
    const uint64_t rwx_choices[] = {0x2, 0x4, 0x8, 0xe, 0x6};
    const uint64_t others[] = {0x0, 0xf0, 0x10, 0x80, 0x40};
    const uint64_t high[] = {0x0, 0x3ull << 8, 0x1234ull << 10, 0x3ffull << 54, 0x3ffffffffffc00ull};
    for (uint64_t r : rwx_choices) {
      for (uint64_t o : others) {
        for (uint64_t h : high) {
          const uint64_t raw = h | o | (rwx ? r : 0) | static_cast<uint64_t>(v);
          if (raw == 0) continue;  // "empty", not a kind of entry
          ++tried;
          const std::string got = kind_name(kind_of(level, raw));
          if (got != kind && failures++ < 10) {
            std::printf("FAIL: lv%d entry 0x%016llx is %s, not %s\n", level,
                        static_cast<unsigned long long>(raw), got.c_str(), kind.c_str());
          }
        }
      }
    }
  }
  if (rows != 12) {
    std::printf("FAIL: %d rows in %s, not 12 (3 levels, v, any of r w x)\n", rows, argv[1]);
    return 1;
  }
  std::printf("%d entries tried, %d wrong\n", tried, failures);
  return failures == 0 ? 0 : 1;
}
