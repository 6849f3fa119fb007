/*
 * Turns hosts and endpoints into "host:port" text and reduces IPv4-mapped addresses to plain IPv4.
 */
#include "platform/http/address.h"

#include <charconv>

namespace platform::http {

namespace asio = boost::asio;

std::string HostPort(std::string_view host, std::uint16_t port) {
  const bool bracketed = host.find(':') != std::string_view::npos;
  std::string out;
  // Eight more characters cover two brackets, the colon and the five digits of the largest port,
  // 65535.
  out.reserve(host.size() + 8);
  if (bracketed) out += '[';
  out += host;
  if (bracketed) out += ']';
  out += ':';
  char digits[8];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, port).ptr);
  return out;
}

std::string HostPort(const asio::ip::tcp::endpoint& endpoint) {
  return HostPort(endpoint.address().to_string(), endpoint.port());
}

asio::ip::tcp::endpoint Unmapped(const asio::ip::tcp::endpoint& endpoint) {
  const asio::ip::address& address = endpoint.address();
  // The is_v6 test must come first, since to_v6 throws on an IPv4 address.
  if (!address.is_v6() || !address.to_v6().is_v4_mapped()) return endpoint;
  return {asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()), endpoint.port()};
}

}  // namespace platform::http
