// The access log: one line per answered request through the process logger, when the
// ACCESSLOG setting asks for it.
//
//   http: 127.0.0.1:50312 GET /app.js 200 40617 312µs
//
// The client's address, the method and target as received ("-" for a request refused
// before they could be read), the status, the bytes written for the request (head and
// interim answers included) and the time from the whole head to the end of the answer.
// Thread-safety: any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

namespace platform::http {

struct AccessEntry {
  const boost::asio::ip::tcp::endpoint& client;
  std::string_view method;
  std::string_view target;
  unsigned status = 0;
  std::uint64_t bytes = 0;
  std::chrono::nanoseconds duration{};
};

void LogAccess(const AccessEntry& entry);

}  // namespace platform::http
