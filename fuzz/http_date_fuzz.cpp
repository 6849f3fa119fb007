// HTTP dates as a client sends them (If-Modified-Since, If-Unmodified-Since,
// If-Range). A date that parses must format back to a date naming the same second,
// and a well-formed IMF-fixdate must format back to its own text but for the day name,
// which the parser does not check against the date.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>

#include "fuzz/require.h"
#include "platform/http/http_date.h"

namespace {

namespace http = platform::http;

using fuzz::Require;

// The seconds field of an IMF-fixdate ("Sun, 06 Nov 1994 08:49:37 GMT").
bool IsLeapSecond(std::string_view imf) { return imf.substr(23, 2) == "60"; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  // The year of the system clock, which decides the century of two-digit years.
  const int current_year = input.ConsumeIntegralInRange(1970, 9999);
  const std::string text = input.ConsumeRemainingBytesAsString();

  const std::optional<std::int64_t> seconds = http::ParseHttpDate(text, current_year);
  if (!seconds) return 0;
  const std::string formatted = http::FormatHttpDate(*seconds);
  // A leap second at the end of 9999 lands in a five-digit year, which no form takes.
  if (formatted.size() != 29) return 0;
  Require(http::ParseHttpDate(formatted, current_year) == seconds);
  if (text.size() == 29 && text[3] == ',' && !IsLeapSecond(text)) {
    Require(std::string_view(formatted).substr(3) == std::string_view(text).substr(3));
  }
  return 0;
}
