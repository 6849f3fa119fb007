/*
 * Checks date formatting and parsing against fixed pairs of seconds and text, with the edges of
 * the calendar and of each grammar among them. Parsing is given a fixed current year, so the
 * results do not depend on when the tests run; only the last test reads the clock.
 */
#include "platform/http/http_date.h"

#include <gtest/gtest.h>

#include <ctime>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::http {
namespace {

constexpr std::int64_t kExample = 784111777;  // RFC 7231's example: 1994-11-06 08:49:37 UTC

TEST(FormatHttpDate, WritesImfFixdate) {
  EXPECT_EQ(FormatHttpDate(kExample), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(FormatHttpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(FormatHttpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  // One second before the epoch: truncating division would put this on day 0 with a negative time
  // of day.
  EXPECT_EQ(FormatHttpDate(-1), "Wed, 31 Dec 1969 23:59:59 GMT");
  EXPECT_EQ(FormatHttpDate(4102444799), "Thu, 31 Dec 2099 23:59:59 GMT");
  // Four-digit years are padded; a fifth digit widens the field.
  EXPECT_EQ(FormatHttpDate(-46383058677), "Sun, 07 Mar 0500 01:02:03 GMT");
  EXPECT_EQ(FormatHttpDate(253402300799), "Fri, 31 Dec 9999 23:59:59 GMT");
  EXPECT_EQ(FormatHttpDate(253402300800), "Sat, 01 Jan 10000 00:00:00 GMT");
}

TEST(ParseHttpDate, AcceptsTheThreeFormsAndNothingElse) {
  const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", kExample},
      {"Sunday, 06-Nov-94 08:49:37 GMT", kExample},
      {"Sun Nov  6 08:49:37 1994", kExample},
      {"Sun Nov 16 08:49:37 1994", kExample + std::int64_t{10} * 86400},
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Sun, 06 Nov 1994 08:49:37 UTC", std::nullopt},  // only GMT
      {"Sun, 6 Nov 1994 08:49:37 GMT", std::nullopt},   // two-digit day
      {"Sun, 31 Feb 1994 08:49:37 GMT", std::nullopt},  // no such day
      {"Sun, 06 Nov 1994 24:00:00 GMT", std::nullopt},
      {"Sun, 06 Nov 1994 08:49:37 GMT junk", std::nullopt},
      {"Sun Nov 6 08:49:37 1994", std::nullopt},  // asctime pads with a space
      {"\"an-etag\"", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    // The year matters to the two-digit form alone: against 2026, 94 is read as 2094, more than 50
    // years ahead, and so as 1994.
    EXPECT_EQ(ParseHttpDate(text, 2026), expected) << "ParseHttpDate(\"" << text << "\")";
  }
}

TEST(ParseHttpDate, TwoDigitYearsMoreThanFiftyYearsAheadArePast) {
  // The limit is 2026 + 50 = 2076, so 70 stays in 2070 while 77 falls back to 1977. The weekday
  // names may differ between the two texts, as the parser does not compare them with the date.
  EXPECT_EQ(ParseHttpDate("Thursday, 01-Jan-70 00:00:00 GMT", 2026),
            ParseHttpDate("Tue, 01 Jan 2070 00:00:00 GMT", 2026));
  EXPECT_EQ(ParseHttpDate("Friday, 01-Jan-77 00:00:00 GMT", 2026),
            ParseHttpDate("Sat, 01 Jan 1977 00:00:00 GMT", 2026));
}

TEST(HttpDateNow, IsTheCurrentSecondFormatted) {
  for (int i = 0; i < 3; ++i) {
    // The second may tick over between the calls, so the text may match the time read before or
    // the one read after.
    const std::int64_t before = ::time(nullptr);
    const std::string now(HttpDateNow());
    const std::int64_t after = ::time(nullptr);
    EXPECT_TRUE(now == FormatHttpDate(before) || now == FormatHttpDate(after)) << now;
  }
}

}  // namespace
}  // namespace platform::http
