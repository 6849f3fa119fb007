#include "x/kelvo/drv/mongodrv/lower.h"

#include <string>

#include <gtest/gtest.h>

namespace kelvo::mongodrv {
namespace {

TEST(Lower, MapsEachCodePointBySimpleCaseMapping) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"", ""},
      {"Name", "name"},
      {"accounts.Data.EMAIL", "accounts.data.email"},
      {"already lower 123_$", "already lower 123_$"},
      {"\xc3\x84\xc3\x96\xc3\x9c", "\xc3\xa4\xc3\xb6\xc3\xbc"},  // ÄÖÜ -> äöü
      {"\xce\xa3", "\xcf\x83"},                                  // Σ -> σ, never the final form
      {"\xc4\xb0", "i"},                         // İ -> i: one code point, no combining dot
      {"\xe1\xba\x9e", "\xc3\x9f"},              // ẞ -> ß
      {"\xf0\x90\x90\x80", "\xf0\x90\x90\xa8"},  // Deseret 𐐀 -> 𐐨 (four bytes)
      {"\xe2\x84\xaa", "k"},                     // KELVIN SIGN -> k
      {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},  // no case: unchanged
  };
  for (const Case& c : cases) EXPECT_EQ(Lower(c.in), c.want) << c.in;
}

TEST(Lower, KeepsBytesThatAreNotUtf8) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"A\xff"
       "B",
       "a\xff"
       "b"},
      {"\xc3", "\xc3"},  // cut short
      {"X\xc3"
       "Y",
       "x\xc3"
       "y"},                               // lead byte without continuation
      {"\xed\xa0\x80Q", "\xed\xa0\x80q"},  // a surrogate
      {"\xc0\xafZ", "\xc0\xafz"},          // overlong
      {std::string("N\0M", 3), std::string("n\0m", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(Lower(c.in), c.want) << c.in;
}

}  // namespace
}  // namespace kelvo::mongodrv
