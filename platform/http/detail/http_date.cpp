#include "platform/http/detail/http_date.h"

#include <time.h>

#include <array>
#include <cstdio>

namespace platform::http::detail {

std::string_view HttpDateNow() {
  // One cache per thread, so that no lock is taken on the path of every answer.
  thread_local time_t cached_second = -1;
  thread_local std::array<char, 40> text{};
  thread_local std::size_t length = 0;

  const time_t now = ::time(nullptr);
  if (now != cached_second) {
    tm utc{};
    ::gmtime_r(&now, &utc);
    length = ::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S GMT", &utc);
    cached_second = now;
  }
  return {text.data(), length};
}

}  // namespace platform::http::detail
