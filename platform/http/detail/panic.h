// The log entry of a handler that failed.
#pragma once

#include <string_view>

namespace platform::http::detail {

// Logs "http: panic serving <client>: <what>", a newline and the current call trace
// (at most 64 KiB). Call it from the catch block that caught the failure.
void LogPanic(std::string_view client, std::string_view what);

}  // namespace platform::http::detail
