#include "platform/http/detail/panic.h"

#include <boost/stacktrace.hpp>

#include "platform/log/log.h"

namespace platform::http::detail {

void LogPanic(std::string_view client, std::string_view what) {
  constexpr std::size_t kMaxTrace = 64 * 1024;
  // The trace is taken in the catch block, not where the exception was thrown: C++
  // keeps no trace with an exception. It still shows the connection and the request
  // that failed, which is what the entry is for.
  std::string trace =
      boost::stacktrace::to_string(boost::stacktrace::stacktrace(/*skip=*/1, /*max_depth=*/256));
  if (trace.size() > kMaxTrace) trace.resize(kMaxTrace);
  platform::log::printf("http: panic serving {}: {}\n{}", client, what, trace);
}

}  // namespace platform::http::detail
