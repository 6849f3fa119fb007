/*
 * Checks the text form of hosts and endpoints, and that Unmapped changes IPv4-mapped addresses and
 * leaves others alone.
 */
#include "platform/http/address.h"

#include <gtest/gtest.h>

#include <string>

namespace platform::http {
namespace {

using boost::asio::ip::make_address;
using boost::asio::ip::tcp;

TEST(HostPort, BracketsIpv6HostsOnly) {
  struct Case {
    std::string host;
    std::uint16_t port;
    std::string expected;
  };
  // The host is copied as text, so the zone in "fe80::1%eth0" stays inside the brackets, and port
  // 0 is still printed.
  for (const Case& c :
       {Case{"localhost", 3000, "localhost:3000"}, Case{"127.0.0.1", 80, "127.0.0.1:80"},
        Case{"::1", 65535, "[::1]:65535"}, Case{"fe80::1%eth0", 0, "[fe80::1%eth0]:0"}}) {
    EXPECT_EQ(HostPort(c.host, c.port), c.expected) << c.host;
  }
  EXPECT_EQ(HostPort(tcp::endpoint(make_address("::1"), 8080)), "[::1]:8080");
  EXPECT_EQ(HostPort(tcp::endpoint(make_address("10.0.0.2"), 1)), "10.0.0.2:1");
}

TEST(Unmapped, GivesIpv4ClientsOfADualStackSocketInIpv4Form) {
  const tcp::endpoint mapped(make_address("::ffff:10.1.2.3"), 443);
  EXPECT_EQ(Unmapped(mapped), tcp::endpoint(make_address("10.1.2.3"), 443));
  // Loopback IPv6, plain IPv4 and ordinary IPv6 are not mapped, so each comes back equal to its
  // input, port included.
  for (const char* other : {"::1", "10.1.2.3", "2001:db8::1"}) {
    const tcp::endpoint endpoint(make_address(other), 80);
    EXPECT_EQ(Unmapped(endpoint), endpoint) << other;
  }
}

}  // namespace
}  // namespace platform::http
