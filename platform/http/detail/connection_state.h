// The connection's own types, shared by its two source files: connection.cpp (its
// phases, the handler's call, the answer's side of the Exchange) and
// connection_body.cpp (the request body's side: reading it, skipping it, and waiting
// for the client to leave). Not for use outside them.
#pragma once

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "platform/http/access_log.h"
#include "platform/http/address.h"
#include "platform/http/answer_writer.h"
#include "platform/http/connection.h"
#include "platform/http/request_reader.h"

namespace platform::http::detail {

namespace beast = boost::beast;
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
  explicit InFlight(ClientSocket& socket) : answer(socket) {}
  Request request;
  AnswerWriter answer;
  bool client_done_sending = false;             // the client's end of stream has been read
  std::chrono::steady_clock::time_point began;  // the head was whole; for the access log
};

class Connection final : public Exchange, public LoopMember {
 public:
  // A client of the dual-stack listener reached over IPv4 shows as IPv4.
  Connection(ClientSocket socket, const tcp::endpoint& peer, const Handler& handler,
             LoopContext& loop)
      : socket_(std::move(socket)), handler_(handler), loop_(loop), remote_(Unmapped(peer)) {
    loop_.Join(*this);
  }
  ~Connection() override {
    unlink();
    loop_.Left();
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void StopIfIdle() override {
    error_code ignored;
    if (phase_ == Phase::kIdle) socket_.cancel(ignored);
  }

  // Serves the connection until it ends. Static, so that the frame that a keep-alive
  // connection waits in for its next request holds the pointer and little more; the
  // steps of a request run in a frame of their own, gone between requests.
  static asio::awaitable<void> Run(std::unique_ptr<Connection> self);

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

  void StartBody(ResponseHeader header) override { StartStream(header); }
  void StartBody(const HeaderView& header) override { StartStream(header); }

  asio::awaitable<void> WriteBody(asio::const_buffer data) override {
    RequireStream();
    error_code ec = now_->answer.Body(data);
    // Drained in this frame: most pieces leave, or wait in the buffer, at once.
    if (ec == error::need_more) ec = co_await now_->answer.Drain();
    Check(ec);
  }

  asio::awaitable<void> WriteFile(FileBytes file, std::uint64_t offset,
                                  std::uint64_t length) override {
    RequireStream();
    AnswerWriter& answer = now_->answer;
    error_code ec;
    if (offset <= file.mapped.size() && length <= file.mapped.size() - offset &&
        answer.EndsBody(length)) {
      ec = answer.SendRest(file.mapped.subspan(offset, length));
      if (ec == error::need_more) ec = co_await answer.Drain();
      // The kernel found a page past the file's end: the file was cut short.
      if (ec == boost::system::errc::bad_address) ec = error::file_too_short;
    } else if (answer.Copies(length)) {
      ec = answer.CopyFile(file.fd, offset, length);
    } else {
      ec = co_await answer.SendFile(file.fd, offset, length);
    }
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
    error_code ec = now_->answer.Finish(trailers);
    if (ec == error::need_more) ec = co_await now_->answer.Drain();
    Check(ec);
  }

  asio::awaitable<void> WaitForClientClose() override;

  bool WithdrawAnswer() override { return now_->answer.Withdraw(); }

 private:
  // Reads the rest of a request, serves it and skips what the handler left unread of
  // its body. False when the connection is to end.
  asio::awaitable<bool> ServeNext();

  // Runs the handler, and completes whatever answer it left open.
  asio::awaitable<void> Serve();
  // Skips what the handler left unread of the request body, if little is left.
  asio::awaitable<void> DiscardBody();

  [[nodiscard]] bool Closing() const { return now_->request.close || now_->answer.close(); }

  // Counts an answer that a stop waits for, and logs it when asked to.
  void EndAnswer() {
    const AnswerWriter& answer = now_->answer;
    if (answer.stage() == AnswerStage::kNone) return;  // none given: the handler failed
    loop_.Answered();
    if (!loop_.settings().access_log) return;
    const RequestParser& parser = now_->request.parser;
    const bool read = parser.is_header_done();
    LogAccess({.client = remote_,
               .method = read ? std::string_view(parser.get().method_string()) : "",
               .target = read ? std::string_view(parser.get().target()) : "",
               .status = answer.status(),
               .bytes = answer.sent(),
               .duration = std::chrono::steady_clock::now() - now_->began});
  }
  void CloseAfter() { now_->answer.CloseAfter(); }

  [[nodiscard]] detail::RequestSide Side() const {
    const Request& r = now_->request;
    return {.version = r.parser.get().version(),
            .head = r.head,
            .close = Closing() || loop_.stopping()};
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

  // False once the connection has been reset or has failed.
  bool StillConnected();

  // Ends the connection. Apart from Run, whose frame an idle connection keeps, so that
  // the error code it ignores takes no room there. The close alone sends the FIN after
  // whatever the answer left queued, as no other process holds the socket: it is
  // accepted close-on-exec.
  void Close() {
    error_code ignored;
    socket_.close(ignored);
  }

  ClientSocket socket_;
  const Handler& handler_;
  LoopContext& loop_;
  tcp::endpoint remote_;
  // In the endpoint's padding:
  bool served_ = false;  // a request has been answered here
  bool ended_ = false;   // the connection is to end
  Phase phase_ = Phase::kIdle;
  std::unique_ptr<beast::flat_buffer> in_;  // read and not yet parsed; none while idle
  std::unique_ptr<InFlight> now_;           // while a request is read or served
};

}  // namespace platform::http::detail
