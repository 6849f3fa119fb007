// One client connection as a small state machine (Phase): idle between requests with
// no buffer, reading a request's head (request_reader.h), serving it through the
// handler and the answer writer (answer_writer.h), then on to the next or closed.
#include "platform/http/connection.h"

#include "platform/http/detail/connection_state.h"
#include "platform/http/detail/panic.h"

namespace platform::http {
namespace detail {

// Serves the connection until it ends. Static, so that the frame that a keep-alive
// connection waits in for its next request holds the pointer and little more; the
// steps of a request run in a frame of their own, gone between requests.
asio::awaitable<void> Connection::Run(std::unique_ptr<Connection> self) {
  Connection& c = *self;
  try {
    while (!c.ended_) {
      if (c.Buffered() == 0) {
        // Between requests a connection waits with what it cannot do without, and for
        // readiness alone, which needs no buffer. What has arrived is read at once,
        // and the wait starts only once the socket has had nothing, which re-arms
        // its readiness.
        c.BecomeIdle();
        if (c.served_) {
          // The client sends its next request only once it has read this answer:
          // the thread's other ready work goes first, and a busy server then finds
          // that request already there instead of asking the socket in vain.
          co_await asio::post(c.socket_.get_executor(), asio::deferred);
        }
        while (c.NothingArrived() && !c.loop_.stopping()) {
          const auto [ec] = co_await c.socket_.async_wait(tcp::socket::wait_read, kNoThrowInPlace);
          if (ec) {
            c.ended_ = true;
            break;
          }
        }
        // The client left between requests, the socket failed, or the server stops.
        if (c.ended_ || c.Buffered() == 0) break;
      }
      c.ended_ = !co_await c.ServeNext();
      c.served_ = true;
    }
  } catch (const std::exception&) {
    // Serve handles every failure of the handler; what is left is the socket's.
  }
  c.Close();
}

// Reads the rest of a request, serves it and skips what the handler left unread of
// its body. False when the connection is to end.
asio::awaitable<bool> Connection::ServeNext() {
  phase_ = Phase::kReading;
  if (!now_) now_ = std::make_unique<InFlight>(socket_);
  for (;;) {
    const error_code ec = ReadHeaderNow(socket_.native_handle(), In(), now_->request);
    if (!ec) break;
    if (ec == error::end_of_stream) co_return false;
    if (ec != error::need_more) {
      if (loop_.settings().access_log) now_->began = std::chrono::steady_clock::now();
      // The client may be gone already; the connection ends either way.
      if (now_->answer.Refuse(RefusalFor(ec)) == error::need_more) co_await now_->answer.Drain();
      EndAnswer();
      co_return false;
    }
    // Part of a header: wait for the rest. The wait re-arms the readiness.
    const auto [wait_ec] = co_await socket_.async_wait(tcp::socket::wait_read, kNoThrowInPlace);
    if (wait_ec) co_return false;
  }
  phase_ = Phase::kServing;
  if (loop_.settings().access_log) now_->began = std::chrono::steady_clock::now();
  co_await Serve();
  EndAnswer();
  if (!Closing() && !now_->request.parser.is_done()) co_await DiscardBody();
  if (Closing() || loop_.stopping()) co_return false;
  now_.reset();  // each request has a parser and an answer of its own
  co_return true;
}

asio::awaitable<void> Connection::Serve() {
  try {
    if (request().method() == verb::options && request().target() == "*") {
      co_await Respond(StringResponse{status::ok, request().version()});
    } else {
      co_await handler_(*this);
    }
    if (now_->answer.stage() == AnswerStage::kNone) {
      co_await Respond(StringResponse{status::ok, request().version()});
    } else if (now_->answer.stage() == AnswerStage::kHeld ||
               now_->answer.stage() == AnswerStage::kSending) {
      co_await FinishBody();
    }
  } catch (const ClientGone&) {
    CloseAfter();
  } catch (const std::exception& e) {
    CloseAfter();
    detail::LogPanic(HostPort(remote_), e.what());
  } catch (...) {
    CloseAfter();
    detail::LogPanic(HostPort(remote_), "unknown exception");
  }
}

}  // namespace detail

// Not a coroutine: the connection lives on the heap, owned by the frame of Run, so
// that the socket handed in takes no room in a frame of its own.
asio::awaitable<void> ServeConnection(ClientSocket socket, const asio::ip::tcp::endpoint& peer,
                                      const Handler& handler, LoopContext& loop) {
  return detail::Connection::Run(
      std::make_unique<detail::Connection>(std::move(socket), peer, handler, loop));
}

}  // namespace platform::http
