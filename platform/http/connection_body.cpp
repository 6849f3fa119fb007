// The request body's side of a connection's Exchange: reading it for the handler,
// skipping what the handler left, and waiting for the client to leave.
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "platform/http/detail/connection_state.h"

namespace platform::http::detail {

namespace bhttp = boost::beast::http;

asio::awaitable<std::size_t> Connection::ReadBody(asio::mutable_buffer buffer) {
  Request& request = now_->request;
  if (request.parser.is_done() || buffer.size() == 0) co_return 0;
  // Answered without the go-ahead: the client sends no body, and the connection ends.
  if (request.expects_continue && now_->answer.stage() != AnswerStage::kNone) co_return 0;
  if (request.expects_continue) {
    request.expects_continue = false;
    error_code ec = now_->answer.Interim();
    if (ec == error::need_more) ec = co_await now_->answer.Drain();
    Check(ec);
  }
  for (;;) {
    auto& body = request.parser.get().body();
    body.data = buffer.data();
    body.size = buffer.size();
    body.more = true;
    auto [ec, ignored] = co_await bhttp::async_read_some(socket_, In(), request.parser, kNoThrow);
    if (ec == bhttp::error::need_buffer) ec = {};
    const std::size_t n = buffer.size() - request.parser.get().body().size;
    if (ec) {
      CloseAfter();
      throw ClientGone("http: reading the request body: " + ec.message());
    }
    if (n > 0 || request.parser.is_done()) co_return n;
  }
}

asio::awaitable<void> Connection::WaitForClientClose() {
  if (!now_->client_done_sending) {
    for (;;) {
      if (Buffered() >= kHeaderLimit) {
        // The client keeps sending; stop reading and wait to be cancelled.
        asio::steady_timer forever(socket_.get_executor(), asio::steady_timer::time_point::max());
        co_await forever.async_wait(kNoThrow);
        co_return;
      }
      const auto [ec, n] = co_await socket_.async_read_some(In().prepare(4096), kNoThrow);
      In().commit(n);
      if (ec == asio::error::eof) break;
      if (ec) {
        if (ec != asio::error::operation_aborted) CloseAfter();
        co_return;
      }
    }
    // The client has stopped sending. It may still be reading, having half-closed the
    // connection, and is then owed its answer; or it closed its socket, which TCP
    // cannot tell apart until a byte reaches it. An interim answer, which an HTTP/1.1
    // client accepts and passes over wherever no answer has begun, draws a reset from
    // a closed socket and nothing from an open one.
    now_->client_done_sending = true;
    CloseAfter();
    if (now_->request.parser.get().version() >= 11 && !now_->answer.committed()) {
      error_code ec = now_->answer.Interim();
      if (ec == error::need_more) ec = co_await now_->answer.Drain();
      if (ec) co_return;
    }
  }
  // A reset, or the connection failing otherwise, is the client gone for good.
  for (;;) {
    const auto [ec] = co_await socket_.async_wait(tcp::socket::wait_error, kNoThrow);
    if (ec || !StillConnected()) co_return;
  }
}

asio::awaitable<void> Connection::DiscardBody() {
  if (now_->request.expects_continue) {
    CloseAfter();  // the client waits for a go-ahead that will not come
    co_return;
  }
  std::array<char, 8192> scratch{};
  std::size_t skipped = 0;
  try {
    while (!now_->request.parser.is_done()) {
      if (skipped > kDiscardLimit) {
        CloseAfter();
        co_return;
      }
      skipped += co_await ReadBody(asio::buffer(scratch));
    }
  } catch (const ClientGone&) {
    CloseAfter();
  }
}

// False once the connection has been reset or has failed. A read cannot tell: past
// the client's end of stream it reports that end and not the failure.
bool Connection::StillConnected() {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) {
    return false;
  }
  return info.tcpi_state != TCP_CLOSE;
}

}  // namespace platform::http::detail
