/*
 * Exercises listening with real sockets on the loopback interface: taking a port, failing on one
 * in use, freeing it and refusing malformed addresses. Ports are picked by the kernel through port
 * 0 and read back from the listener, so that the tests need no fixed port. A small blocking client
 * shows from outside whether a port accepts connections.
 */
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/http/server.h"
#include "platform/posix/unique_fd.h"

namespace platform::http {
namespace {

// A client connected to 127.0.0.1:`port`, or none when the connection is refused.
posix::UniqueFd Connect(std::uint16_t port) {
  posix::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Reset leaves the descriptor invalid, which is how callers see that the connection failed.
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) fd.Reset();
  return fd;
}

TEST(Listen, TakesThePortBeforeServing) {
  const Listening taken = Listen(":0");
  ASSERT_FALSE(taken.error) << taken.error.message();
  ASSERT_TRUE(taken.listener.listening());
  EXPECT_NE(taken.listener.port(), 0);
  // "[::]" is the IPv6 wildcard, so this expects a machine with IPv6. The client below connects
  // over IPv4, which shows that the same socket takes both.
  EXPECT_EQ(taken.listener.local(), "[::]:" + std::to_string(taken.listener.port()));
  // Not served yet, the listener already queues a client in its backlog.
  EXPECT_TRUE(Connect(taken.listener.port()).valid());
}

TEST(Listen, ATakenPortIsAFailureAndNoListener) {
  // This listener has to live until the end of the test, since its open socket is what makes the
  // second bind fail.
  const Listening first = Listen(":0");
  ASSERT_FALSE(first.error) << first.error.message();
  const std::string address = ":" + std::to_string(first.listener.port());
  const Listening second = Listen(address);
  EXPECT_EQ(second.error.message(), "listen tcp " + address + ": bind: Address already in use");
  EXPECT_FALSE(second.listener.listening());
}

TEST(Listen, GivingTheListenerUpFreesThePort) {
  std::uint16_t port = 0;
  {
    const Listening taken = Listen("127.0.0.1:0");
    ASSERT_FALSE(taken.error) << taken.error.message();
    port = taken.listener.port();
    EXPECT_EQ(taken.listener.local(), "127.0.0.1:" + std::to_string(port));
  }
  // The listener went out of scope with the block above and closed its socket, so the kernel
  // refuses the connection.
  EXPECT_FALSE(Connect(port).valid());
}

TEST(Listen, MalformedAddressesAreRefused) {
  struct Case {
    std::string address;
    std::string error;
  };
  // The first has no colon at all, "80x" starts like a number but is not one, and 99999 does not
  // fit 16 bits. Each fails before a socket is opened.
  for (const Case& c : {Case{"8080", "listen tcp 8080: missing port in address"},
                        Case{":80x", "listen tcp :80x: invalid port 80x"},
                        Case{":99999", "listen tcp :99999: invalid port 99999"}}) {
    const Listening taken = Listen(c.address);
    EXPECT_EQ(taken.error.message(), c.error) << c.address;
    EXPECT_FALSE(taken.listener.listening()) << c.address;
  }
}

TEST(Serve, RefusesAListenerThatListensOnNothing) {
  EXPECT_TRUE(Serve(Listener(), [](Exchange&) -> asio::awaitable<void> { co_return; }));
}

}  // namespace
}  // namespace platform::http
