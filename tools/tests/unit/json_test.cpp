// The kit's JSON: the string escaper every --json goes through, and the
// one-line object writer.
#include "base/json.h"

#include <gtest/gtest.h>

#include <string>

namespace ptsim::inspect {
namespace {

TEST(JsonString, EscapesWhatJsonRequiresAndEveryOtherByteOutsideAscii) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"", "\"\""},
      {"plain text 0-9 ~", "\"plain text 0-9 ~\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t", "\"\\n\\r\\t\""},
      {std::string("\0\x01\x1f", 3), "\"\\u0000\\u0001\\u001f\""},
      {"\x7f", "\"\\u007f\""},
      // Bytes beyond ASCII, valid UTF-8 or not, one code point each.
      {"\xc3\xa9\xff", "\"\\u00c3\\u00a9\\u00ff\""},
      {"/ and ' stay", "\"/ and ' stay\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.in), c.out) << c.out;
}

TEST(JsonObject, MembersInOrderOnOneLine) {
  EXPECT_EQ(JsonObject().str(), "{}");
  JsonObject o;
  o.number("n", uint64_t{18446744073709551615u})
      .number("neg", int64_t{-1})
      .text("s", "a\"b")
      .boolean("t", true)
      .boolean("f", false)
      .raw("x", "null");
  EXPECT_EQ(o.str(),
            "{\"n\": 18446744073709551615, \"neg\": -1, \"s\": \"a\\\"b\", \"t\": true, "
            "\"f\": false, \"x\": null}");
  // A key goes through the same escaper.
  EXPECT_EQ(JsonObject().number("a\nb", 0).str(), "{\"a\\nb\": 0}");
}

}  // namespace
}  // namespace ptsim::inspect
