#include "platform/http/proxy/detail/upstream_exchange.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/asio/write.hpp>

#include "platform/http/testkit/quiet_exchange.h"

namespace platform::http::proxy::detail {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A client whose request has been read whole and who is either gone already or stays
// for good: only WaitForClientClose is asked of it here.
class WaitingClient final : public testkit::QuietExchange {
 public:
  explicit WaitingClient(bool gone) : gone_(gone) {}

  asio::awaitable<void> WaitForClientClose() override {
    if (gone_) co_return;
    // Until the wait is cancelled.
    asio::steady_timer forever(co_await asio::this_coro::executor,
                               asio::steady_timer::time_point::max());
    co_await forever.async_wait(asio::as_tuple(asio::use_awaitable));
  }

 private:
  bool gone_;
};

struct HeaderCase {
  const char* name;
  int interim_answers;  // "100 Continue" answers in front of the rest
  const char* rest;     // what follows them; the upstream then closes
  bool client_gone;
  bool expect_departed;
  unsigned expect_status;  // of the final answer, when it is read
  bool expect_failure;
};

// The upstream's whole answer is in the socket before the proxy reads any of it, so
// that no read ever has to wait.
TEST(ReadResponseHeader, InterimAnswersArePassedOverAndAGoneClientIsNoticedAmongThem) {
  const HeaderCase cases[] = {
      {"final answer alone, client stays", 0, "HTTP/1.1 204 No Content\r\n\r\n", false, false, 204,
       false},
      {"interim answers, then the final, client stays", 2000,
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", false, false, 200, false},
      {"interim answers, then the final, client gone", 2000,
       "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, true, 0, false},
      {"interim answers, then the end of the stream, client stays", 3, "", false, false, 0, true},
      {"interim answers, then a broken one, client stays", 3, "HTTP/1.1 abc\r\n\r\n", false, false,
       0, true},
  };
  for (const HeaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context context;
    tcp::acceptor acceptor(context, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    tcp::socket upstream(context);
    tcp::socket proxy_side(context);
    proxy_side.connect(acceptor.local_endpoint());
    acceptor.accept(upstream);
    std::string bytes;
    for (int i = 0; i < c.interim_answers; ++i) bytes += "HTTP/1.1 100 Continue\r\n\r\n";
    bytes += c.rest;
    asio::write(upstream, asio::buffer(bytes));
    upstream.shutdown(tcp::socket::shutdown_send);
    proxy_side.non_blocking(true);

    Connection connection{std::move(proxy_side), {}, false};
    std::optional<ResponseParser> parser;
    WaitingClient client(c.client_gone);
    auto outcome =
        asio::co_spawn(context,
                       ReadResponseHeader(connection, parser, /*head_request=*/false, client,
                                          /*watch_client=*/true),
                       asio::use_future);
    context.run();
    const ReadOutcome read = outcome.get();
    EXPECT_EQ(read.client_gone, c.expect_departed);
    EXPECT_EQ(static_cast<bool>(read.error), c.expect_failure) << read.error.message();
    // Something came, so the request is not one the upstream never saw.
    EXPECT_FALSE(read.nothing_received);
    if (c.expect_status != 0) {
      ASSERT_TRUE(parser && parser->is_header_done());
      EXPECT_EQ(parser->header().result_int(), c.expect_status);
    }
  }
}

}  // namespace
}  // namespace platform::http::proxy::detail
