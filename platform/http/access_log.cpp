/*
 * Turns one answered request into a single line for the process logger.
 */
#include "platform/http/access_log.h"

#include "platform/http/address.h"
#include "platform/http/duration.h"
#include "platform/log/log.h"

namespace platform::http {

void LogAccess(const AccessEntry& entry) {
  // The cast truncates, so 312,900 ns is logged as 312 microseconds.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(entry.duration);
  platform::log::printf(
      "http: {} {} {} {} {} {}", HostPort(entry.client), entry.method.empty() ? "-" : entry.method,
      entry.target.empty() ? "-" : entry.target, entry.status, entry.bytes, FormatDuration(micros));
}

}  // namespace platform::http
