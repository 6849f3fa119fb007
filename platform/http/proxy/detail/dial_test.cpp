/*
 * Checks the candidate list as a plain function, and Dial against real loopback sockets and the
 * system's resolver. RunDial drives the coroutine to its end on an io_context of its own. The
 * listeners never accept: the kernel completes a connection into the listen backlog, which is all
 * a dial needs.
 */
#include "platform/http/proxy/detail/dial.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace platform::http::proxy::detail {
namespace {

namespace asio = boost::asio;
using asio::ip::make_address;
using asio::ip::tcp;

// What a dial came to: its failure, or the address it reached. The socket itself
// closes here, with the io_context it belongs to.
struct Dialed {
  Error error;
  std::optional<tcp::endpoint> remote;
};

// run() has to come before get(): this thread does the coroutine's work, so waiting on the future
// first would never end. The remote address is copied out while the socket is still open.
Dialed RunDial(const Upstream& upstream, std::chrono::steady_clock::duration timeout) {
  asio::io_context context;
  auto result = asio::co_spawn(context, Dial(upstream, timeout), asio::use_future);
  context.run();
  DialResult dialed = result.get();
  Dialed out{dialed.error, std::nullopt};
  if (dialed.socket) out.remote = dialed.socket->remote_endpoint();
  return out;
}

TEST(CandidateEndpoints, AddsTheMissingLoopbackAddressesForLocalhost) {
  const tcp::endpoint v4(make_address("127.0.0.1"), 3000);
  const tcp::endpoint v6(make_address("::1"), 3000);
  using List = std::vector<tcp::endpoint>;
  EXPECT_EQ(CandidateEndpoints("localhost", 3000, {v4}), (List{v4, v6}));
  // Covers letter case, the trailing dot and a repeated address at once: the second ::1 is dropped
  // and the order of the first appearances stays.
  EXPECT_EQ(CandidateEndpoints("LocalHost.", 3000, {v6, v4, v6}), (List{v6, v4}));
  EXPECT_EQ(CandidateEndpoints("app.localhost", 3000, {}), (List{v6, v4}));
  const tcp::endpoint other(make_address("192.0.2.1"), 3000);
  EXPECT_EQ(CandidateEndpoints("dev.example", 3000, {other}), (List{other}));
  EXPECT_EQ(CandidateEndpoints("notlocalhost", 3000, {other}), (List{other}));
}

// A development server may listen on one loopback address only; "localhost" finds it.
TEST(Dial, ReachesAListenerOnEitherLoopbackAddress) {
  for (const char* address : {"127.0.0.1", "::1"}) {
    asio::io_context listener_context;
    boost::system::error_code ec;
    tcp::acceptor acceptor(listener_context);
    const tcp::endpoint bind_to(make_address(address), 0);
    acceptor.open(bind_to.protocol(), ec);
    if (!ec) acceptor.bind(bind_to, ec);
    if (ec) GTEST_SKIP() << "no " << address << " on this machine: " << ec.message();
    acceptor.listen();

    const Dialed dialed =
        RunDial(Upstream{"localhost", acceptor.local_endpoint().port()}, std::chrono::seconds(10));
    ASSERT_FALSE(dialed.error) << address << ": " << dialed.error.message();
    ASSERT_TRUE(dialed.remote.has_value());
    EXPECT_EQ(dialed.remote->address(), make_address(address));
  }
}

TEST(Dial, NamesTheFirstRefusingAddress) {
  // A port that was just free and is closed again refuses connections.
  asio::io_context context;
  tcp::acceptor probe(context, tcp::endpoint(make_address("127.0.0.1"), 0));
  const std::uint16_t port = probe.local_endpoint().port();
  probe.close();

  // A literal address gets no loopback addresses added, so it is the only candidate and the one
  // the message names.
  const Dialed dialed = RunDial(Upstream{"127.0.0.1", port}, std::chrono::seconds(10));
  EXPECT_FALSE(dialed.remote.has_value());
  EXPECT_EQ(dialed.error.message(),
            "dial tcp 127.0.0.1:" + std::to_string(port) + ": connect: Connection refused");
}

TEST(Dial, ReportsAHostThatDoesNotResolve) {
  // The top-level name "invalid" is reserved and does not resolve. The reason after the prefix is
  // the resolver's wording, which varies between systems, so only the prefix is compared.
  const Dialed dialed = RunDial(Upstream{"no-such-host.invalid", 80}, std::chrono::seconds(10));
  EXPECT_FALSE(dialed.remote.has_value());
  EXPECT_TRUE(dialed.error.message().starts_with("dial tcp: lookup no-such-host.invalid: "))
      << dialed.error.message();
}

}  // namespace
}  // namespace platform::http::proxy::detail
