// HTTP dates (RFC 7231, section 7.1.1.1): the IMF-fixdate form that this server
// writes, and the three forms that a recipient must accept.
// One implementation for the server's "Date" and the file responder's
// "Last-Modified" alike.
//
//   FormatHttpDate(784111777)                        == "Sun, 06 Nov 1994 08:49:37 GMT"
//   ParseHttpDate("Sunday, 06-Nov-94 08:49:37 GMT")  == 784111777
//   ParseHttpDate("Sun Nov  6 08:49:37 1994")        == 784111777
//
// Times are whole seconds since the Unix epoch, in UTC. Thread-safety: any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

// `seconds` in the IMF-fixdate form, always in GMT.
std::string FormatHttpDate(std::int64_t seconds);

// The current time in that form, for the "Date" header.
std::string HttpDateNow();

// The time that `text` names in any of the three forms, or nullopt when it is none
// of them. A two-digit year of the RFC 850 form that would lie more than 50 years
// after `current_year` counts as the century before.
std::optional<std::int64_t> ParseHttpDate(std::string_view text, int current_year);
// As above, against the current year of the system clock.
std::optional<std::int64_t> ParseHttpDate(std::string_view text);

}  // namespace platform::http
