// The undefined-input classifier on access lines (op_type 10), the one
// place where a line is undefined by its size as well as its va.  An access
// walks the pages from va's through the one holding va + size, one byte past
// its last: so the last defined access ends one byte short of the model's
// 8 MiB, and one that ends exactly there walks the page past it.
#include "base/undefined.h"

#include <gtest/gtest.h>

#include <string>

namespace ptsim::inspect {
namespace {

TEST(UndefinedInput, AccessLinesAtTheEdgesOfTheModel) {
  const struct {
    const char* line;
    Undefined want;
  } cases[] = {
      {"0 10 4 1234 1 0 0 0", Undefined::none},
      {"-1 10 4 1234 1 0 0 0 fields past the last are ignored", Undefined::none},
      // va + size the model's last byte: every page walked is inside.
      {"0 10 3 7ffffc 1 0 0 0", Undefined::none},
      {"0 10 fff 7ff000 0 1 0 0", Undefined::none},
      {"0 10 1fff 7fe000 1 0 0 0", Undefined::none},
      {"0 10 0 7ff000 1 0 0 0", Undefined::none},
      // va + size one byte further: the page past the model is walked.
      {"0 10 4 7ffffc 1 0 0 0", Undefined::access},
      {"0 10 1000 7ff000 0 1 0 0", Undefined::access},
      {"0 10 2000 7fe000 1 0 0 0", Undefined::access},
      {"2 10 200000 600001 1 0 0 0", Undefined::access},
      // A va outside the model, whatever the size.
      {"0 10 1 800000 1 0 0 0", Undefined::va},
      {"1 10 4 1000000 0 0 1 0", Undefined::va},
      // The line's own faults.
      {"3 10 4 0 1 0 0 0", Undefined::pid},
      {"0 10 4 0 1 0 0", Undefined::malformed},
      {"0 10 4 0 2 0 0 0", Undefined::malformed},
      {"0 10 4 zz 1 0 0 0", Undefined::malformed},
      {" \t", Undefined::white_space},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(undefined_input(c.line), c.want) << c.line;
  }
  const LineReading r = read_line("0 10 4 7ffffc 1 0 0 0");
  EXPECT_EQ(undefined_text(undefined_input(r), r), "an access outside the modelled 8 MiB");
}

}  // namespace
}  // namespace ptsim::inspect
