// The "Date" header value, formatted at most once per second per thread.
#pragma once

#include <string_view>

namespace platform::http::detail {

// The current time in the HTTP date format ("Sun, 06 Nov 1994 08:49:37 GMT"). The
// view stays valid on this thread until the next call.
std::string_view HttpDateNow();

}  // namespace platform::http::detail
