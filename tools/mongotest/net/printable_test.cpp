/*
 * Runs a table of inputs through Printable and compares each result with the exact text expected,
 * covering both what is escaped and what passes unchanged.
 */
#include "tools/mongotest/net/printable.h"

#include <gtest/gtest.h>

#include <string>

namespace mongotest {
namespace {

TEST(Printable, EscapesControlsAndBrokenUtf8AndKeepsTheRest) {
  using namespace std::string_literals;
  // The input is a std::string so that the s suffix can keep a NUL inside it; a plain literal
  // would end there. The C1 case splits its literal because \x9b2 would be read as one hex escape.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"documents", "documents"},
      {"\x1b[31mred\x1b[0m", "\\x1b[31mred\\x1b[0m"},
      {"one\nfake: line\r", "one\\x0afake: line\\x0d"},
      {"nul\0inside"s, "nul\\x00inside"},
      {"tab\tdel\x7f", "tab\\x09del\\x7f"},
      {"back\\slash", "back\\\\slash"},
      {"caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80"},
      {"c1 csi \xc2\x9b"
       "2J",
       "c1 csi \\xc2\\x9b2J"},
      {"nbsp \xc2\xa0", "nbsp \xc2\xa0"},
      {"lone \xff byte", "lone \\xff byte"},
      {"cut \xe2\x82", "cut \\xe2\\x82"},
      {"overlong \xc0\xaf", "overlong \\xc0\\xaf"},
      {"surrogate \xed\xa0\x80", "surrogate \\xed\\xa0\\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(Printable(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace mongotest
