/*
 * Checks range parsing, the Content-Range text and the size comparison against fixed inputs. The
 * parsing test runs one table of headers, each with a file size and the exact ranges and error
 * expected. The other two tests build their ranges by hand, so they don't depend on the parser.
 */
#include "platform/http/fileserver/ranges.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::http::fileserver {
namespace {

struct RangeCase {
  std::string header;
  std::uint64_t size;
  std::vector<ByteRange> ranges;
  RangeError error;
};

TEST(ParseRanges, FollowsTheByteRangeGrammar) {
  // Dropped ranges and bad syntax are kept apart here: "-0" parses but selects nothing, whereas
  // "--1" splits at its first dash and leaves "-1", which is not a decimal. The twenty nines
  // exceed 63 bits and so count as malformed, not as a start beyond the file.
  const std::vector<RangeCase> cases = {
      {"", 100, {}, RangeError::kNone},
      {"bytes=0-9", 100, {{0, 10}}, RangeError::kNone},
      {"bytes=90-", 100, {{90, 10}}, RangeError::kNone},
      {"bytes=-10", 100, {{90, 10}}, RangeError::kNone},
      {"bytes=-500", 100, {{0, 100}}, RangeError::kNone},   // suffix longer than the file
      {"bytes=95-200", 100, {{95, 5}}, RangeError::kNone},  // end cut at the file's end
      {"bytes=0-0,-1", 100, {{0, 1}, {99, 1}}, RangeError::kNone},
      {"bytes= 1-2 , ,3-4", 100, {{1, 2}, {3, 2}}, RangeError::kNone},
      {"bytes=100-,5-6", 100, {{5, 2}}, RangeError::kNone},  // the unsatisfiable one is dropped
      {"bytes=100-", 100, {}, RangeError::kNoOverlap},
      {"bytes=100-200,300-", 100, {}, RangeError::kNoOverlap},
      {"bytes=-0", 100, {}, RangeError::kNoOverlap},
      {"bytes=0-", 0, {}, RangeError::kNoOverlap},  // nothing in an empty file
      {"bytes=5-4", 100, {}, RangeError::kMalformed},
      {"bytes=a-b", 100, {}, RangeError::kMalformed},
      {"bytes=+1-2", 100, {}, RangeError::kMalformed},
      {"bytes=1", 100, {}, RangeError::kMalformed},
      {"bytes=--1", 100, {}, RangeError::kMalformed},
      {"bytes=", 100, {}, RangeError::kMalformed},
      {"bytes=99999999999999999999-", 100, {}, RangeError::kMalformed},
      {"items=0-1", 100, {}, RangeError::kMalformed},
      {"bytes=0-1,x", 100, {}, RangeError::kMalformed},  // one bad spec spoils the set
  };
  for (const RangeCase& c : cases) {
    const ParsedRanges parsed = ParseRanges(c.header, c.size);
    EXPECT_EQ(parsed.error, c.error) << c.header << " of " << c.size;
    // Compares order as well as content, so ranges must come back in the order asked for.
    EXPECT_EQ(parsed.ranges, c.ranges) << c.header << " of " << c.size;
  }
}

TEST(ByteRange, ContentRangeNamesFirstAndLastByte) {
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ((ByteRange{90, 10}.ContentRange(100)), "bytes 90-99/100");
  EXPECT_EQ((ByteRange{0, 1}.ContentRange(1)), "bytes 0-0/1");
}

TEST(RangesExceedSize, ComparesTheSumWithTheFile) {
  EXPECT_FALSE(RangesExceedSize({{0, 50}, {50, 50}}, 100));
  // The bytes from 40 to 59 count twice, so the sum is 120 although the ranges cover just 100
  // bytes.
  EXPECT_TRUE(RangesExceedSize({{0, 60}, {40, 60}}, 100));
  EXPECT_FALSE(RangesExceedSize({}, 0));
}

}  // namespace
}  // namespace platform::http::fileserver
