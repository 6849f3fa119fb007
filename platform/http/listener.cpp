#include "platform/http/listener.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cctype>
#include <charconv>
#include <chrono>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>

#include "platform/http/address.h"

namespace platform::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

// The port of ":8080" or "host:8080": a number, or a service name.
struct SplitAddress {
  std::string host;
  std::string port;
};

SplitAddress Split(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return {std::string(address), ""};
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return {std::string(host), std::string(address.substr(colon + 1))};
}

constexpr auto kKeepAlivePeriod = std::chrono::minutes(3);

// Linux hands the listening socket's options on to each socket that it accepts, which
// then needs no call of its own. Set before listen(), so that a connection that waits
// in the backlog before the server serves has them too.
void ConfigureForAccepted(tcp::acceptor& acceptor) {
  error_code ignored;
  acceptor.set_option(tcp::no_delay(true), ignored);
  acceptor.set_option(asio::socket_base::keep_alive(true), ignored);
  const int seconds =
      static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(kKeepAlivePeriod).count());
  ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  ::setsockopt(acceptor.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
}

}  // namespace

Listening Listen(std::string_view address) {
  Listening out;
  const std::string prefix = "listen tcp " + std::string(address) + ": ";
  const SplitAddress split = Split(address);
  if (split.port.empty() && address.find(':') == std::string_view::npos) {
    out.error = Error(prefix + "missing port in address");
    return out;
  }

  std::uint16_t port = 0;
  const std::string& text = split.port;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), port);
  const bool numeric =
      !text.empty() && parsed.ec == std::errc{} && parsed.ptr == text.data() + text.size();
  // A text that starts like a number must be one; a name is a service ("http").
  const bool looks_numeric =
      !text.empty() && (std::isdigit(static_cast<unsigned char>(text.front())) != 0 ||
                        text.front() == '-' || text.front() == '+');
  if (!numeric && looks_numeric) {
    out.error = Error(prefix + "invalid port " + text);
    return out;
  }

  // The socket is made on a loop of its own and handed to the server's loops as a bare
  // descriptor when it is served.
  asio::io_context context(1);
  std::vector<tcp::endpoint> endpoints;
  if (!numeric || !split.host.empty()) {
    // A host name, or a service name for the port: ask the resolver.
    error_code ec;
    tcp::resolver resolver(context);
    const auto results =
        resolver.resolve(split.host.empty() ? std::string() : split.host,
                         text.empty() ? std::string("0") : text, tcp::resolver::passive, ec);
    if (ec) {
      out.error = Error(prefix + "lookup " + (split.host.empty() ? text : split.host) + ": " +
                        ec.message());
      return out;
    }
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    if (split.host.empty() && !endpoints.empty()) {
      port = endpoints.front().port();
      endpoints.clear();
    }
  }
  if (endpoints.empty()) {
    // Every interface: one IPv6 socket that takes IPv4 as well, or IPv4 alone on a
    // machine without IPv6.
    endpoints.emplace_back(asio::ip::address_v6::any(), port);
    endpoints.emplace_back(asio::ip::address_v4::any(), port);
  }

  tcp::acceptor acceptor(context);
  error_code ec;
  for (const tcp::endpoint& endpoint : endpoints) {
    error_code open_ec;
    acceptor.open(endpoint.protocol(), open_ec);
    if (open_ec) {
      ec = open_ec;
      continue;  // no such address family here: try the next
    }
    if (endpoint.address().is_v6() && endpoint.address().is_unspecified()) {
      acceptor.set_option(asio::ip::v6_only(false), ec);
    }
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (ec) {
      out.error = Error(prefix + "bind: " + ec.message());
      return out;
    }
    ConfigureForAccepted(acceptor);
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      out.error = Error(prefix + "listen: " + ec.message());
      return out;
    }
    const tcp::endpoint local = acceptor.local_endpoint(ec);
    Listener& listener = out.listener;
    listener.v6_ = endpoint.protocol() == tcp::v6();
    listener.port_ = local.port();
    listener.local_ = HostPort(local);
    listener.fd_ = posix::UniqueFd(acceptor.release(ec));
    if (ec) {
      out.listener = Listener();
      out.error = Error(prefix + "listen: " + ec.message());
    }
    return out;
  }
  out.error = Error(prefix + "socket: " + ec.message());
  return out;
}

}  // namespace platform::http
