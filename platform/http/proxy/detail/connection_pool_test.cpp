/*
 * Runs a pool of idle upstream connections against real loopback TCP. Each test puts sockets in
 * with PutIdle, then disturbs them, their age or their io_context, and checks what TakeIdle and
 * idle_count make of it. The fixture's acceptor supplies the far end of every connection, so a
 * test can write, close or read there and see what became of the pooled side. No io_context is
 * ever run: all traffic goes through blocking calls on the test's own thread.
 */
#include "platform/http/proxy/detail/connection_pool.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <chrono>

namespace platform::http::proxy::detail {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// Connected pairs of blocking loopback sockets: the pool's side and the peer's.
class ConnectionPoolTest : public testing::Test {
 protected:
  // One thread can do both steps because the kernel completes the connect into the listen backlog
  // before accept is called. Only our side belongs to `context`; the accepted side belongs to the
  // fixture's context_, so it can outlive a context that a test destroys.
  std::pair<tcp::socket, tcp::socket> Pair(asio::io_context& context) {
    tcp::socket ours(context);
    ours.connect(acceptor_.local_endpoint());
    return {std::move(ours), acceptor_.accept()};
  }

  asio::io_context context_;
  // Port 0 lets the system pick a free port, which Pair reads back from the acceptor.
  tcp::acceptor acceptor_{context_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)};
};

std::string ReadSome(tcp::socket& socket, std::size_t n) {
  std::string data(n, '\0');
  asio::read(socket, asio::buffer(data));
  return data;
}

TEST_F(ConnectionPoolTest, HandsBackAnOpenConnectionOnAnotherContext) {
  ConnectionPool pool(4, std::chrono::minutes(1));
  auto [ours, peer] = Pair(context_);
  pool.PutIdle({std::move(ours), {}});
  ASSERT_EQ(pool.idle_count(), 1U);

  // Declared before `taken`, so that the socket handed over to this context is destroyed before
  // it.
  asio::io_context other;
  std::optional<KeptConnection> taken = pool.TakeIdle(other.get_executor());
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(pool.idle_count(), 0U);
  asio::write(taken->socket, asio::buffer(std::string("ping")));
  EXPECT_EQ(ReadSome(peer, 4), "ping");
  asio::write(peer, asio::buffer(std::string("pong")));
  EXPECT_EQ(ReadSome(taken->socket, 4), "pong");
}

// The room of a kept connection's read buffer comes back with it, within a bound, and
// on another io_context too.
TEST_F(ConnectionPoolTest, KeepsTheReadBuffersRoomWithinABound) {
  struct Case {
    const char* name;
    std::size_t room;
    bool kept;
  };
  for (const Case c :
       {Case{"header-sized", 4096, true}, Case{"grown by a large body", 1 << 20, false}}) {
    SCOPED_TRACE(c.name);
    for (const bool same_context : {true, false}) {
      SCOPED_TRACE(same_context ? "same context" : "other context");
      ConnectionPool pool(4, std::chrono::minutes(1));
      auto [ours, peer] = Pair(context_);
      KeptConnection connection{std::move(ours), {}};
      // Filling the buffer and consuming it all leaves it empty with its storage still allocated,
      // the state after an answer has been read.
      connection.input.commit(asio::buffer_copy(connection.input.prepare(c.room),
                                                asio::buffer(std::string(c.room, 'x'))));
      connection.input.consume(c.room);
      // The buffer may have allocated more than was asked for, so the later comparison uses the
      // real capacity.
      const std::size_t room = connection.input.capacity();
      ASSERT_GE(room, c.room);
      pool.PutIdle(std::move(connection));

      asio::io_context other;
      std::optional<KeptConnection> taken =
          pool.TakeIdle(same_context ? context_.get_executor() : other.get_executor());
      ASSERT_TRUE(taken.has_value());
      EXPECT_EQ(taken->input.size(), 0U);
      if (c.kept) {
        EXPECT_EQ(taken->input.capacity(), room);
      } else {
        // Less than the 1048576 bytes it grew to is all that is required here; the exact bound
        // stays the pool's own affair.
        EXPECT_LT(taken->input.capacity(), c.room);
      }
    }
  }
}

TEST_F(ConnectionPoolTest, DropsConnectionsThatThePeerClosedOrSpokeOn) {
  ConnectionPool pool(4, std::chrono::minutes(1));
  auto [closed_ours, closed_peer] = Pair(context_);
  auto [spoken_ours, spoken_peer] = Pair(context_);
  pool.PutIdle({std::move(closed_ours), {}});
  pool.PutIdle({std::move(spoken_ours), {}});
  // Both peers act after PutIdle, so the pool can only notice when a connection is taken. A single
  // TakeIdle has to discard both: one is at its end of stream, and the other holds bytes that
  // would be read as the start of the next answer.
  closed_peer.close();
  asio::write(spoken_peer, asio::buffer(std::string("unasked")));

  EXPECT_FALSE(pool.TakeIdle(context_.get_executor()).has_value());
  EXPECT_EQ(pool.idle_count(), 0U);
}

TEST_F(ConnectionPoolTest, DropsConnectionsKeptTooLong) {
  ConnectionPool pool(4, std::chrono::milliseconds(0));
  auto [ours, peer] = Pair(context_);
  pool.PutIdle({std::move(ours), {}});
  // With a limit of 0 ms, a wait of 2 ms makes the connection plainly too old.
  std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_FALSE(pool.TakeIdle(context_.get_executor()).has_value());
}

TEST_F(ConnectionPoolTest, ClosesWhatDoesNotFit) {
  ConnectionPool pool(1, std::chrono::minutes(1));
  auto [kept, kept_peer] = Pair(context_);
  auto [extra, extra_peer] = Pair(context_);
  pool.PutIdle({std::move(kept), {}});
  pool.PutIdle({std::move(extra), {}});
  EXPECT_EQ(pool.idle_count(), 1U);

  // The connection that did not fit was closed: its peer reads the end of the stream.
  char byte = 0;
  boost::system::error_code ec;
  // The peer's socket blocks, so this returns only once the pooled side is closed. That the second
  // connection ends, and not the first, shows that a full pool turns away the newcomer.
  extra_peer.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
}

TEST_F(ConnectionPoolTest, PrefersAConnectionOfTheTakersContext) {
  ConnectionPool pool(4, std::chrono::minutes(1));
  asio::io_context other;
  auto [mine, mine_peer] = Pair(context_);
  auto [theirs, theirs_peer] = Pair(other);
  // Noted before the move, since the descriptor goes along with the socket and identifies it when
  // it comes back.
  const int mine_fd = mine.native_handle();
  pool.PutIdle({std::move(mine), {}});
  pool.PutIdle({std::move(theirs), {}});  // the most recent, yet of another context

  std::optional<KeptConnection> taken = pool.TakeIdle(context_.get_executor());
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->socket.native_handle(), mine_fd);
  // With none of its own left, a taker gets the other context's connection.
  std::optional<KeptConnection> moved = pool.TakeIdle(context_.get_executor());
  ASSERT_TRUE(moved.has_value());
  asio::write(moved->socket, asio::buffer(std::string("ping")));
  EXPECT_EQ(ReadSome(theirs_peer, 4), "ping");
}

TEST_F(ConnectionPoolTest, ClosesTheConnectionsOfAContextThatIsDestroyed) {
  ConnectionPool pool(4, std::chrono::minutes(1));
  auto [kept, kept_peer] = Pair(context_);
  pool.PutIdle({std::move(kept), {}});
  tcp::socket gone_peer(context_);
  {
    asio::io_context dying;
    auto [gone, peer] = Pair(dying);
    gone_peer = std::move(peer);  // the acceptor's side lives on
    pool.PutIdle({std::move(gone), {}});
    EXPECT_EQ(pool.idle_count(), 2U);
  }
  // The count falls from 2 to 1 with no call on the pool in between, so the destruction of the
  // context must itself take the connection out.
  EXPECT_EQ(pool.idle_count(), 1U);
  char byte = 0;
  boost::system::error_code ec;
  gone_peer.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::eof);
  // The other context's connection is still there for the taking.
  EXPECT_TRUE(pool.TakeIdle(context_.get_executor()).has_value());
}

}  // namespace
}  // namespace platform::http::proxy::detail
