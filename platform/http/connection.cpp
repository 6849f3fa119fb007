// One client connection as a small state machine (Phase): idle between requests with
// no buffer, reading a request's head (request_reader.h), serving it through the
// handler and the answer writer (answer_writer.h), then on to the next or closed.
#include "platform/http/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "platform/http/address.h"
#include "platform/http/answer_writer.h"
#include "platform/http/detail/panic.h"
#include "platform/http/request_reader.h"

namespace platform::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// The same, for the waits of a connection for its client: an operation awaited as a
// deferred one suspends its caller's frame alone, where use_awaitable starts a frame of
// its own for each operation and keeps it for as long as the wait lasts.
constexpr auto kNoThrowInPlace = asio::as_tuple(asio::deferred);

constexpr std::size_t kDiscardLimit = 256 * 1024;  // unread body skipped to keep the connection

// Where a connection is.
enum class Phase : std::uint8_t {
  kIdle,     // between requests, holding no buffer
  kReading,  // bytes of a request's head have arrived
  kServing,  // the handler runs, the answer goes out, an unread body is skipped
};

// What one request needs from its first bytes to the end of its answer. Made when the
// request's bytes arrive and gone with its answer, so that a connection that waits for
// its next request does not carry it.
struct InFlight {
  explicit InFlight(ConnectionSocket& socket) : answer(socket) {}
  Request request;
  AnswerWriter answer;
  bool client_done_sending = false;  // the client's end of stream has been read
};

class Connection final : public Exchange {
 public:
  Connection(ConnectionSocket socket, const Handler& handler)
      : socket_(std::move(socket)), handler_(handler) {
    error_code ec;
    // A client of the dual-stack listener reached over IPv4 shows as IPv4.
    remote_ = Unmapped(socket_.remote_endpoint(ec));
    socket_.non_blocking(true, ec);
  }

  // Serves the connection until it ends. Static, so that the frame that a keep-alive
  // connection waits in for its next request holds the pointer and little more; the
  // steps of a request run in a frame of their own, gone between requests.
  static asio::awaitable<void> Run(std::unique_ptr<Connection> self) {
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
            co_await asio::post(c.socket_.get_executor(), asio::use_awaitable);
          }
          while (c.NothingArrived()) {
            const auto [ec] =
                co_await c.socket_.async_wait(tcp::socket::wait_read, kNoThrowInPlace);
            if (ec) c.ended_ = true;
          }
          if (c.ended_) break;  // the client left between requests, or the socket failed
        }
        c.ended_ = !co_await c.ServeNext();
        c.served_ = true;
      }
    } catch (const std::exception&) {
      // Serve handles every failure of the handler; what is left is the socket's.
    }
    c.Close();
  }

  // Exchange

  using Exchange::FinishBody;
  [[nodiscard]] const RequestHeader& request() const override {
    return now_->request.parser.get().base();
  }
  [[nodiscard]] std::string_view path() const override { return now_->request.path; }
  [[nodiscard]] std::string_view query() const override { return now_->request.query; }
  [[nodiscard]] const tcp::endpoint& remote() const override { return remote_; }

  [[nodiscard]] std::optional<std::uint64_t> body_length() const override {
    const RequestParser& parser = now_->request.parser;
    if (parser.chunked()) return std::nullopt;
    return parser.content_length().value_or(0);
  }

  asio::awaitable<std::size_t> ReadBody(asio::mutable_buffer buffer) override;

  asio::awaitable<void> Respond(StringResponse response) override {
    co_await RespondWhole(response.base(), response.body());
  }
  asio::awaitable<void> Respond(const HeaderView& header, std::string_view body) override {
    return RespondWhole(header, body);
  }

  asio::awaitable<void> StartBody(ResponseHeader header) override {
    StartStream(header);
    co_return;  // the header leaves with the first piece of the body, or at the end
  }
  asio::awaitable<void> StartBody(const HeaderView& header) override {
    StartStream(header);
    co_return;
  }

  asio::awaitable<void> WriteBody(asio::const_buffer data) override {
    RequireStream();
    co_await Written(now_->answer.Body(data));
  }

  asio::awaitable<void> WriteFile(int fd, std::uint64_t offset, std::uint64_t length) override {
    RequireStream();
    AnswerWriter& answer = now_->answer;
    const error_code ec = answer.Copies(length) ? answer.CopyFile(fd, offset, length)
                                                : co_await answer.SendFile(fd, offset, length);
    if (!ec) co_return;
    if (ec == error::file_too_short || ec == error::body_too_long) Fail(ec);
    if (ec == asio::error::broken_pipe || ec == asio::error::connection_reset ||
        ec == asio::error::operation_aborted) {
      throw ClientGone("http: sendfile: " + ec.message());
    }
    throw std::runtime_error("http: sending file: " + ec.message());
  }

  asio::awaitable<void> FinishBody(const fields& trailers) override {
    const AnswerStage stage = now_->answer.stage();
    if (stage == AnswerStage::kNone || stage == AnswerStage::kWhole) {
      throw std::logic_error("http: FinishBody without StartBody");
    }
    if (stage == AnswerStage::kFinished) co_return;
    co_await Written(now_->answer.Finish(trailers));
  }

  asio::awaitable<void> WaitForClientClose() override;

  bool WithdrawAnswer() override { return now_->answer.Withdraw(); }

 private:
  // Reads the rest of a request, serves it and skips what the handler left unread of
  // its body. False when the connection is to end.
  asio::awaitable<bool> ServeNext() {
    phase_ = Phase::kReading;
    if (!now_) now_ = std::make_unique<InFlight>(socket_);
    for (;;) {
      const error_code ec = ReadHeaderNow(socket_.native_handle(), In(), now_->request);
      if (!ec) break;
      if (ec == error::end_of_stream) co_return false;
      if (ec != error::need_more) {
        co_await Written(now_->answer.Refuse(RefusalFor(ec)), false);
        co_return false;
      }
      // Part of a header: wait for the rest. The wait re-arms the readiness.
      const auto [wait_ec] = co_await socket_.async_wait(tcp::socket::wait_read, kNoThrowInPlace);
      if (wait_ec) co_return false;
    }
    phase_ = Phase::kServing;
    co_await Serve();
    if (!Closing() && !now_->request.parser.is_done()) co_await DiscardBody();
    if (Closing()) co_return false;
    now_.reset();  // each request has a parser and an answer of its own
    co_return true;
  }

  // Runs the handler, and completes whatever answer it left open.
  asio::awaitable<void> Serve();
  // Skips what the handler left unread of the request body, if little is left.
  asio::awaitable<void> DiscardBody();

  [[nodiscard]] bool Closing() const { return now_->request.close || now_->answer.close(); }
  void CloseAfter() { now_->answer.CloseAfter(); }

  [[nodiscard]] detail::RequestSide Side() const {
    const Request& r = now_->request;
    return {.version = r.parser.get().version(), .head = r.head, .close = Closing()};
  }

  void BeginAnswer() {
    if (now_->answer.stage() != AnswerStage::kNone) {
      throw std::logic_error("http: the answer was already started");
    }
    // Without the go-ahead the client sends no body, so the connection cannot go on.
    if (now_->request.expects_continue) CloseAfter();
  }

  void RequireStream() const {
    const AnswerStage stage = now_->answer.stage();
    if (stage == AnswerStage::kNone || stage == AnswerStage::kWhole) {
      throw std::logic_error("http: body written without StartBody");
    }
    if (stage == AnswerStage::kFinished)
      throw std::logic_error("http: body written after FinishBody");
  }

  // Sends a complete answer; `header` and `body` are the caller's, kept while this runs.
  template <typename Header>
  asio::awaitable<void> RespondWhole(const Header& header, std::string_view body) {
    BeginAnswer();
    error_code ec = now_->answer.Whole(header, body, Side());
    if (ec == error::need_more) ec = co_await now_->answer.Drain();
    Check(ec);
  }

  template <typename Header>
  void StartStream(const Header& header) {
    BeginAnswer();
    now_->answer.Start(header, Side());
  }

  // Completes a write that the answer writer began: drains what it left, and throws
  // ClientGone when the client is gone (when `throws`).
  asio::awaitable<void> Written(error_code ec, bool throws = true) {
    if (ec == error::need_more) ec = co_await now_->answer.Drain();
    if (throws) Check(ec);
  }

  // A failed write to the client is its departure; a framing failure, the handler's.
  void Check(const error_code& ec) {
    if (!ec) return;
    if (ec == error::body_too_long) Fail(ec);
    CloseAfter();
    throw ClientGone("http: write: " + ec.message());
  }
  [[noreturn]] void Fail(const error_code& ec) {
    CloseAfter();
    throw std::logic_error("http: " + ec.message());
  }

  // The read buffer, made when the connection first needs it after idling.
  beast::flat_buffer& In() {
    if (!in_) in_ = std::make_unique<beast::flat_buffer>();
    return *in_;
  }
  [[nodiscard]] std::size_t Buffered() const { return in_ ? in_->size() : 0; }

  // True while the socket has had nothing; ends the connection when it has ended.
  bool NothingArrived() {
    const error_code ec = TakeArrived(socket_.native_handle(), in_);
    if (ec == error::need_more) return true;
    if (ec) ended_ = true;
    return false;
  }

  // A keep-alive connection may wait long for its next request; it holds no answer
  // buffer meanwhile, nor a read buffer or parser when nothing is buffered.
  void BecomeIdle() {
    phase_ = Phase::kIdle;
    now_.reset();
    in_.reset();
  }

  // False once the connection has been reset or has failed. A read cannot tell: past
  // the client's end of stream it reports that end and not the failure.
  bool StillConnected() {
    tcp_info info{};
    socklen_t size = sizeof info;
    if (::getsockopt(socket_.native_handle(), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) {
      return false;
    }
    return info.tcpi_state != TCP_CLOSE;
  }

  // Ends the connection. Apart from Run, whose frame an idle connection keeps, so that
  // the error code it ignores takes no room there.
  void Close() {
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    socket_.close(ignored);
  }

  ConnectionSocket socket_;
  const Handler& handler_;
  tcp::endpoint remote_;
  // In the endpoint's padding:
  bool served_ = false;  // a request has been answered here
  bool ended_ = false;   // the connection is to end
  Phase phase_ = Phase::kIdle;
  std::unique_ptr<beast::flat_buffer> in_;  // read and not yet parsed; none while idle
  std::unique_ptr<InFlight> now_;           // while a request is read or served
};

asio::awaitable<std::size_t> Connection::ReadBody(asio::mutable_buffer buffer) {
  Request& request = now_->request;
  if (request.parser.is_done() || buffer.size() == 0) co_return 0;
  // Answered without the go-ahead: the client sends no body, and the connection ends.
  if (request.expects_continue && now_->answer.stage() != AnswerStage::kNone) co_return 0;
  if (request.expects_continue) {
    request.expects_continue = false;
    co_await Written(now_->answer.Interim());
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

}  // namespace

// Not a coroutine: the connection lives on the heap, owned by the frame of Run, so
// that the socket handed in takes no room in a frame of its own.
asio::awaitable<void> ServeConnection(ConnectionSocket socket, const Handler& handler) {
  return Connection::Run(std::make_unique<Connection>(std::move(socket), handler));
}

}  // namespace platform::http
