// Durations as people write them: "5ms", "1.5s", "2m30s".
#pragma once

#include <chrono>
#include <string>

namespace platform::http {

// The shortest exact text of `d` in the largest fitting unit below a second ("750us"
// is written "750µs"), or as hours, minutes and seconds from a second up
// ("1s", "1.5s", "1m0s", "1h0m0s"). Zero is "0s".
std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace platform::http
