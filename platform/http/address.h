// How the server writes and reads peers' addresses.
//
//   HostPort(endpoint of ::1 port 80)  == "[::1]:80"
//   HostPort("localhost", 3000)        == "localhost:3000"
//   Unmapped(endpoint of ::ffff:10.0.0.1)  is 10.0.0.1, port unchanged
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>

namespace platform::http {

// "host:port", a host that holds a ":" (an IPv6 address) in brackets.
std::string HostPort(std::string_view host, std::uint16_t port);
// The same for an endpoint ("[::1]:80", "127.0.0.1:80").
std::string HostPort(const boost::asio::ip::tcp::endpoint& endpoint);

// `endpoint` with an IPv4 address that reached an IPv6 socket ("::ffff:10.0.0.1") in
// its IPv4 form; any other endpoint unchanged.
boost::asio::ip::tcp::endpoint Unmapped(const boost::asio::ip::tcp::endpoint& endpoint);

}  // namespace platform::http
