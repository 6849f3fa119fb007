// Dial: opens a new TCP connection to the upstream, trying every address its host name
// stands for in turn.
//
//   DialResult dialed = co_await Dial(upstream, std::chrono::seconds(30));
//   if (dialed.error) Report(dialed.error);
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/error/error.h"
#include "platform/http/proxy/reverse_proxy.h"

namespace platform::http::proxy::detail {

struct DialResult {
  std::optional<boost::asio::ip::tcp::socket> socket;  // set on success
  Error error;
};

// The addresses to try for `host`, in order: those the resolver gave, and for
// "localhost" (or a name under ".localhost") also the loopback addresses it left out,
// since such names always mean this machine and a development server may listen on
// ::1 only or on 127.0.0.1 only.
std::vector<boost::asio::ip::tcp::endpoint> CandidateEndpoints(
    std::string_view host, std::uint16_t port,
    std::vector<boost::asio::ip::tcp::endpoint> resolved);

// Resolves the upstream's host afresh (a name of this machine needs no resolver: it
// means the loopback addresses) and connects to the first of its addresses that
// accepts, all within `timeout`. The failure names the first address that refused,
// or the time-out, as "dial tcp <address>: <reason>".
boost::asio::awaitable<DialResult> Dial(const Upstream& upstream,
                                        std::chrono::steady_clock::duration timeout);

}  // namespace platform::http::proxy::detail
