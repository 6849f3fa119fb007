/*
 * Turns a host and port into a connected TCP socket inside a coroutine. Dial races
 * ResolveAndConnect against a timer; the former collects endpoints, lets CandidateEndpoints order
 * and complete them, and tries them one after another. Lookup and connection failures travel back
 * as text in DialResult, not as exceptions.
 */
#include "platform/http/proxy/detail/dial.h"

#include <algorithm>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/string.hpp>

#include "platform/http/address.h"

namespace platform::http::proxy::detail {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

// Operations awaited with this yield their error_code as the first element of a tuple instead of
// throwing it.
constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);

// One trailing dot is ignored, so "LocalHost." matches. The suffix includes its dot, which keeps
// "notlocalhost" out, and something must stand before it: "app.localhost" has 13 characters
// against 10 and matches, ".localhost" alone does not.
bool NamesThisMachine(std::string_view host) {
  constexpr std::string_view kSuffix = ".localhost";
  if (host.ends_with('.')) host.remove_suffix(1);
  return boost::beast::iequals(host, "localhost") ||
         (host.size() > kSuffix.size() &&
          boost::beast::iequals(host.substr(host.size() - kSuffix.size()), kSuffix));
}

// Resolution and the connection attempts, without the time-out.
asio::awaitable<DialResult> ResolveAndConnect(const Upstream& upstream) {
  const auto executor = co_await asio::this_coro::executor;
  std::vector<tcp::endpoint> resolved;
  boost::system::error_code resolve_error;
  // A name of this machine stands for its loopback addresses alone: 127.0.0.1 first,
  // as the usual hosts file gives it, then what CandidateEndpoints adds. Asking the
  // resolver for it cost a getaddrinfo per dial and a resolver thread per event loop.
  if (NamesThisMachine(upstream.host)) {
    resolved.emplace_back(asio::ip::address_v4::loopback(), upstream.port);
  } else {
    tcp::resolver resolver(executor);
    auto [error, results] =
        co_await resolver.async_resolve(upstream.host, std::to_string(upstream.port), kNoThrow);
    resolve_error = error;
    if (!error) {
      for (const auto& entry : results) resolved.push_back(entry.endpoint());
    }
  }
  const std::vector<tcp::endpoint> candidates =
      CandidateEndpoints(upstream.host, upstream.port, std::move(resolved));
  // A name of this machine always has candidates, so an empty list can only follow a lookup, and
  // resolve_error describes that lookup.
  if (candidates.empty()) {
    co_return DialResult{std::nullopt, Error(fmt::format("dial tcp: lookup {}: {}", upstream.host,
                                                         resolve_error.message()))};
  }

  std::string first_failure;
  for (const tcp::endpoint& endpoint : candidates) {
    // Each attempt gets a fresh socket, opened for the endpoint's own address family; a failed one
    // closes at the end of its round.
    tcp::socket socket(executor);
    auto [connect_error] = co_await socket.async_connect(endpoint, kNoThrow);
    if (!connect_error) {
      // Sends small writes without delay. An error from setting the option does not fail the dial.
      socket.set_option(tcp::no_delay(true), connect_error);
      co_return DialResult{std::move(socket), Error()};
    }
    // An abort comes from cancellation, as when Dial's timer fires first, so the remaining
    // addresses are not tried.
    if (connect_error == asio::error::operation_aborted) break;
    if (first_failure.empty()) {
      first_failure =
          fmt::format("dial tcp {}: connect: {}", HostPort(endpoint), connect_error.message());
    }
  }
  co_return DialResult{std::nullopt, Error(first_failure)};
}

}  // namespace

std::vector<tcp::endpoint> CandidateEndpoints(std::string_view host, std::uint16_t port,
                                              std::vector<tcp::endpoint> resolved) {
  std::vector<tcp::endpoint> out;
  for (tcp::endpoint& endpoint : resolved) {
    if (std::find(out.begin(), out.end(), endpoint) == out.end())
      out.push_back(std::move(endpoint));
  }
  if (NamesThisMachine(host)) {
    for (const tcp::endpoint& loopback : {tcp::endpoint(asio::ip::address_v6::loopback(), port),
                                          tcp::endpoint(asio::ip::address_v4::loopback(), port)}) {
      if (std::find(out.begin(), out.end(), loopback) == out.end()) out.push_back(loopback);
    }
  }
  return out;
}

asio::awaitable<DialResult> Dial(const Upstream& upstream,
                                 std::chrono::steady_clock::duration timeout) {
  // One timer spans the lookup and all attempts, so a slow first address uses up the time of those
  // after it.
  asio::steady_timer timer(co_await asio::this_coro::executor, timeout);
  // Whichever side finishes first cancels the other. Index 0 means the dial ended in time, whether
  // connected or failed.
  auto outcome = co_await (ResolveAndConnect(upstream) || timer.async_wait(kNoThrow));
  if (outcome.index() == 0) co_return std::get<0>(std::move(outcome));
  co_return DialResult{std::nullopt, Error(fmt::format("dial tcp {}:{}: i/o timeout", upstream.host,
                                                       upstream.port))};
}

}  // namespace platform::http::proxy::detail
