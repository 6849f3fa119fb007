// The state machine of one client connection: read a request's header, check what
// Beast's parser leaves to the server, hand the exchange to the handler, complete the
// answer it left open, skip what it left unread, and go on or close. How an answer is
// framed is decided in detail/response_head.h; the bytes leave through SocketWriter.
#include "platform/http/connection.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>

#include "platform/http/address.h"
#include "platform/http/detail/panic.h"
#include "platform/http/detail/request_target.h"
#include "platform/http/detail/response_head.h"
#include "platform/http/header_text.h"
#include "platform/http/http_date.h"
#include "platform/http/socket_writer.h"
#include "platform/http/url.h"

namespace platform::http {
namespace {

namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// The same, for the waits of a connection for its client: an operation awaited as a
// deferred one suspends its caller's frame alone, where use_awaitable starts a frame of
// its own for each operation and keeps it for as long as the wait lasts.
constexpr auto kNoThrowInPlace = asio::as_tuple(asio::deferred);

constexpr std::size_t kHeaderLimit = 1 << 20;      // request line and headers
constexpr std::size_t kOutputBuffer = 32 * 1024;   // answer bytes gathered before a write
constexpr std::size_t kCopiedFile = 16 * 1024;     // file pieces sent with the header
constexpr std::size_t kDiscardLimit = 256 * 1024;  // unread body skipped to keep the connection

// Beast's request parser, with a field too long for Beast's field store refused as a
// header too large: the store would throw from inside the read, out of its completion
// handler and so out of the event loop, which would end the process.
class Parser final : public bhttp::request_parser<bhttp::buffer_body> {
 public:
  // The header named a transfer coding, whether or not the parser took it as chunked.
  [[nodiscard]] bool names_transfer_coding() const { return transfer_coding_; }
  // The "Host" fields of the header, counted as they were parsed: counting them in the
  // field store afterwards walks its tree comparing names without case.
  [[nodiscard]] unsigned hosts() const { return hosts_; }

 private:
  void on_field_impl(field name, beast::string_view name_string, beast::string_view value,
                     error_code& ec) override {
    if (!FitsFieldStore(name_string, value)) {
      ec = bhttp::error::header_limit;
      return;
    }
    if (name == field::transfer_encoding) transfer_coding_ = true;
    if (name == field::host) ++hosts_;
    get().insert(name, name_string, value);
  }

  bool transfer_coding_ = false;
  unsigned hosts_ = 0;
};

// What one request needs from its first bytes to the end of its answer. Made with its
// parser when the request's bytes arrive and gone with it, so that a connection that
// waits for its next request does not carry it.
struct RequestState {
  Parser parser;
  std::string path;
  std::string_view query;
  bool head = false;
  bool continue_pending = false;  // "Expect: 100-continue" not yet answered
  bool close = false;             // end the connection after this exchange
  bool answered = false;          // Respond or StartBody was called
  bool streaming = false;         // the answer is a stream (StartBody)
  bool event_stream = false;      // ... of Server-Sent Events: no piece is held back
  bool finished = false;          // the answer is complete
  bool chunked = false;
  bool body_allowed = true;
  bool committed = false;                  // bytes of the answer have been written
  bool client_done_sending = false;        // the client's end of stream has been read
  std::optional<std::uint64_t> remaining;  // of a declared "Content-Length"
  std::string out;                         // answer bytes not yet written
};

iovec Piece(std::string_view bytes) { return {const_cast<char*>(bytes.data()), bytes.size()}; }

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
      for (;;) {
        if (c.Buffered() == 0) {
          // Nothing is buffered between requests on a keep-alive connection, which may
          // wait long for its next one: it waits with what a connection cannot do
          // without, and for readiness alone, which needs no buffer. What has arrived
          // is read at once, and the wait starts only once the socket has had nothing,
          // which re-arms its readiness.
          c.ReleaseWhileIdle();
          if (c.served_) {
            // The client sends its next request only once it has read this answer:
            // the thread's other ready work goes first, and a busy server then finds
            // that request already there instead of asking the socket in vain, which
            // cost a read that found nothing and a readiness event per request.
            co_await asio::post(c.socket_.get_executor(), asio::use_awaitable);
          }
          Arrival arrival = c.TakeArrived();
          while (arrival == Arrival::kNothing) {
            const auto [ec] =
                co_await c.socket_.async_wait(tcp::socket::wait_read, kNoThrowInPlace);
            arrival = ec ? Arrival::kEnd : c.TakeArrived();
          }
          // The client ended the connection between requests, or it failed.
          if (arrival == Arrival::kEnd) break;
        }
        if (!co_await c.ServeNext()) break;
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
    return state_->parser.get().base();
  }
  [[nodiscard]] std::string_view path() const override { return state_->path; }
  [[nodiscard]] std::string_view query() const override { return state_->query; }
  [[nodiscard]] const tcp::endpoint& remote() const override { return remote_; }

  [[nodiscard]] std::optional<std::uint64_t> body_length() const override {
    if (state_->parser.chunked()) return std::nullopt;
    return state_->parser.content_length().value_or(0);
  }

  asio::awaitable<std::size_t> ReadBody(asio::mutable_buffer buffer) override {
    if (state_->parser.is_done() || buffer.size() == 0) co_return 0;
    // Answered without the go-ahead: the client sends no body, and the connection ends.
    if (state_->continue_pending && state_->answered) co_return 0;
    if (state_->continue_pending) {
      state_->continue_pending = false;
      std::array<iovec, 1> iov{Piece("HTTP/1.1 100 Continue\r\n\r\n")};
      Check(co_await Writer().WriteAll(iov.data(), iov.size()), "write");
    }
    for (;;) {
      auto& body = state_->parser.get().body();
      body.data = buffer.data();
      body.size = buffer.size();
      body.more = true;
      auto [ec, ignored] = co_await bhttp::async_read_some(socket_, In(), state_->parser, kNoThrow);
      if (ec == bhttp::error::need_buffer) ec = {};
      const std::size_t n = buffer.size() - state_->parser.get().body().size;
      if (ec) {
        state_->close = true;
        throw ClientGone("http: reading the request body: " + ec.message());
      }
      if (n > 0 || state_->parser.is_done()) co_return n;
    }
  }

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
    if (!state_->body_allowed || data.size() == 0) co_return;
    Consume(data.size());
    std::array<char, 24> chunk_head{};
    std::size_t chunk_head_size = 0;
    if (state_->chunked) chunk_head_size = detail::ChunkHead(chunk_head, data.size());
    const std::size_t framed = chunk_head_size + data.size() + (state_->chunked ? 2 : 0);
    if (state_->out.size() + framed <= kOutputBuffer) {
      state_->out.append(chunk_head.data(), chunk_head_size);
      state_->out.append(static_cast<const char*>(data.data()), data.size());
      if (state_->chunked) state_->out += "\r\n";
      // An event stream's pieces leave as they come: each event must reach the client
      // now, not when the buffer fills.
      if (state_->event_stream && !TryFlush()) co_await Flush();
      co_return;
    }
    std::array<iovec, 4> iov{Piece(state_->out), Piece({chunk_head.data(), chunk_head_size}),
                             Piece({static_cast<const char*>(data.data()), data.size()}),
                             Piece(state_->chunked ? "\r\n" : "")};
    state_->committed = true;
    Check(co_await Writer().WriteAll(iov.data(), iov.size()), "write");
    state_->out.clear();
  }

  asio::awaitable<void> WriteFile(int fd, std::uint64_t offset, std::uint64_t length) override {
    RequireStream();
    if (!state_->body_allowed || length == 0) co_return;
    Consume(length);
    if (state_->chunked) {
      std::array<char, 24> chunk_head{};
      state_->out.append(chunk_head.data(), detail::ChunkHead(chunk_head, length));
    }
    if (length <= kCopiedFile && state_->out.size() + length + 2 <= kOutputBuffer) {
      // A small piece costs one read and travels with the header in one write.
      const std::size_t at = state_->out.size();
      state_->out.resize(at + length);
      std::size_t got = 0;
      while (got < length) {
        const ssize_t n = ::pread(fd, state_->out.data() + at + got, length - got,
                                  static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          state_->close = true;
          throw std::runtime_error(n < 0
                                       ? std::string("http: reading file: ") + std::strerror(errno)
                                       : std::string("http: file shorter than its length"));
        }
        got += static_cast<std::size_t>(n);
      }
    } else {
      if (!TryFlush(MSG_MORE)) co_await Flush(MSG_MORE);
      state_->committed = true;
      const error_code ec = co_await Writer().SendFile(fd, offset, length);
      if (ec) {
        state_->close = true;
        if (ec == asio::error::eof) throw std::runtime_error("http: file shorter than its length");
        if (ec == asio::error::broken_pipe || ec == asio::error::connection_reset ||
            ec == asio::error::operation_aborted) {
          throw ClientGone("http: sendfile: " + ec.message());
        }
        throw std::runtime_error("http: sendfile: " + ec.message());
      }
    }
    if (state_->chunked) state_->out += "\r\n";
  }

  asio::awaitable<void> FinishBody(const fields& trailers) override {
    if (!state_->streaming) throw std::logic_error("http: FinishBody without StartBody");
    if (state_->finished) co_return;
    state_->finished = true;
    if (state_->chunked) detail::AppendLastChunk(state_->out, trailers);
    // A body shorter than its declared length leaves the client no way to find the
    // next answer.
    if (state_->remaining && *state_->remaining > 0 && state_->body_allowed) state_->close = true;
    if (!TryFlush()) co_await Flush();
  }

  asio::awaitable<void> WaitForClientClose() override {
    if (!state_->client_done_sending) {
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
          if (ec != asio::error::operation_aborted) state_->close = true;
          co_return;
        }
      }
      // The client has stopped sending. It may still be reading, having half-closed the
      // connection, and is then owed its answer; or it closed its socket, which TCP
      // cannot tell apart until a byte reaches it. An interim answer, which an HTTP/1.1
      // client accepts and passes over wherever no answer has begun, draws a reset from
      // a closed socket and nothing from an open one.
      state_->client_done_sending = true;
      state_->close = true;
      if (state_->parser.get().version() >= 11 && !state_->committed) {
        std::array<iovec, 1> iov{Piece("HTTP/1.1 100 Continue\r\n\r\n")};
        if (co_await Writer().WriteAll(iov.data(), iov.size())) co_return;
      }
    }
    // A reset, or the connection failing otherwise, is the client gone for good.
    for (;;) {
      const auto [ec] = co_await socket_.async_wait(tcp::socket::wait_error, kNoThrow);
      if (ec || !StillConnected()) co_return;
    }
  }

  bool WithdrawAnswer() override {
    if (!state_->streaming || state_->finished || state_->committed) return false;
    state_->out.clear();
    // What failed behind the answer may have left the request unfinished too.
    state_->close = true;
    state_->answered = state_->streaming = state_->chunked = false;
    state_->body_allowed = true;
    state_->remaining.reset();
    return true;
  }

 private:
  // Reads the rest of a request, serves it and skips what the handler left unread of
  // its body. False when the connection is to end.
  asio::awaitable<bool> ServeNext() {
    for (;;) {
      const Outcome outcome = ReadHeaderNow();
      if (outcome.step == Step::kReady) break;
      if (outcome.step == Step::kEnd) co_return false;
      if (outcome.step == Step::kRefuse) {
        co_await Refuse(outcome.status_line, outcome.detail);
        co_return false;
      }
      // Part of a header: wait for the rest. The wait re-arms the readiness.
      const auto [ec] = co_await socket_.async_wait(tcp::socket::wait_read, kNoThrowInPlace);
      if (ec) co_return false;
    }
    co_await Serve();
    if (state_->close) co_return false;
    if (!state_->parser.is_done()) co_await DiscardBody();
    if (state_->close) co_return false;
    EndRequest();  // each request has a parser and an answer state of its own
    co_return true;
  }

  // What reading a request's header came to.
  enum class Step {
    kReady,   // a request to serve
    kWait,    // the socket has nothing more now
    kEnd,     // the client went away, or the socket failed
    kRefuse,  // a request that cannot be served: answer `status_line` and end
  };
  struct Outcome {
    Step step;
    std::string_view status_line;
    std::string_view detail;
  };

  static Outcome Refusal(std::string_view status_line, std::string_view detail = {}) {
    return {Step::kRefuse, status_line, detail};
  }

  // Reads and parses as much of the next request's header as the socket holds now, with
  // no wait: what is buffered is parsed first, so pipelined requests go on without a
  // read. Reading straight from the socket spares the composed read operation and its
  // handlers that each request cost, and tells when the socket is empty.
  Outcome ReadHeaderNow() {
    if (!state_) {
      state_ = std::make_unique<RequestState>();
      state_->parser.header_limit(kHeaderLimit);
      state_->parser.body_limit(boost::none);
    }
    error_code ec;
    for (;;) {
      beast::flat_buffer& in = In();
      if (in.size() > 0) {
        in.consume(state_->parser.put(in.data(), ec));
        if (!ec && state_->parser.is_header_done()) return CheckRequest();
        if (ec && ec != bhttp::error::need_more) return ParseFailure(ec);
        ec = {};
      }
      const std::size_t room =
          std::min<std::size_t>(std::max<std::size_t>(512, in.capacity() - in.size()), 65536);
      const asio::mutable_buffer space = in.prepare(room);
      const ssize_t n = ::recv(socket_.native_handle(), space.data(), space.size(), 0);
      if (n > 0) {
        in.commit(static_cast<std::size_t>(n));
        continue;
      }
      if (n == 0) {
        // The client ended the connection, in the middle of a request or between two.
        if (state_->parser.got_some()) state_->parser.put_eof(ec);
        return {Step::kEnd, {}, {}};
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return {Step::kWait, {}, {}};
      return {Step::kEnd, {}, {}};
    }
  }

  Outcome ParseFailure(const error_code& ec) const {
    if (ec == bhttp::error::header_limit) return Refusal("431 Request Header Fields Too Large");
    if (ec == bhttp::error::bad_version &&
        detail::NamesAnotherVersion({static_cast<const char*>(in_->data().data()), in_->size()})) {
      return Refusal("505 HTTP Version Not Supported", "unsupported protocol version");
    }
    return Refusal("400 Bad Request");
  }

  // Checks what Beast's parser leaves to the server, and sets up the exchange.
  Outcome CheckRequest() {
    const auto& req = state_->parser.get();
    if (req.version() / 10 != 1) {
      return Refusal("505 HTTP Version Not Supported", "unsupported protocol version");
    }
    if (req.version() >= 11 && req.method() != verb::connect) {
      const unsigned hosts = state_->parser.hosts();
      if (hosts == 0) return Refusal("400 Bad Request", "missing required Host header");
      if (hosts > 1) return Refusal("400 Bad Request", "too many Host headers");
    }
    // A body in a transfer coding that does not end in chunked has no end that can be
    // found (RFC 9112, 6.3); read on, it would pass for the next request.
    if (state_->parser.names_transfer_coding() && !state_->parser.chunked()) {
      return Refusal("400 Bad Request", "unsupported transfer encoding");
    }
    const detail::Target target = detail::SplitTarget(req.target(), req.method());
    if (!target.ok || !UnescapePathTo(target.path, state_->path)) return Refusal("400 Bad Request");
    state_->query = target.query;

    state_->head = req.method() == verb::head;
    state_->continue_pending = req.version() >= 11 && !state_->parser.is_done() &&
                               HasToken(req[field::expect], "100-continue");
    // An HTTP/1.0 message with a transfer coding has a framing its sender may not share
    // (RFC 9112, 6.1), so nothing after it is trusted.
    state_->close =
        !req.keep_alive() || (req.version() == 10 && state_->parser.names_transfer_coding());
    return {Step::kReady, {}, {}};
  }

  // Runs the handler, and completes whatever answer it left open.
  asio::awaitable<void> Serve() {
    try {
      if (request().method() == verb::options && request().target() == "*") {
        co_await Respond(StringResponse{status::ok, request().version()});
      } else {
        co_await handler_(*this);
      }
      if (!state_->answered) {
        co_await Respond(StringResponse{status::ok, request().version()});
      } else if (!state_->finished) {
        co_await FinishBody();
      }
    } catch (const ClientGone&) {
      state_->close = true;
    } catch (const std::exception& e) {
      state_->close = true;
      detail::LogPanic(HostPort(remote_), e.what());
    } catch (...) {
      state_->close = true;
      detail::LogPanic(HostPort(remote_), "unknown exception");
    }
  }

  // Skips what the handler left unread of the request body, if little is left.
  asio::awaitable<void> DiscardBody() {
    if (state_->parser.is_done()) co_return;
    if (state_->continue_pending) {
      state_->close = true;  // the client waits for a go-ahead that will not come
      co_return;
    }
    std::array<char, 8192> scratch{};
    std::size_t skipped = 0;
    try {
      while (!state_->parser.is_done()) {
        if (skipped > kDiscardLimit) {
          state_->close = true;
          co_return;
        }
        skipped += co_await ReadBody(asio::buffer(scratch));
      }
    } catch (const ClientGone&) {
      state_->close = true;
    }
  }

  // Answers a request that cannot be served and ends the connection.
  asio::awaitable<void> Refuse(std::string_view status_line, std::string_view detail) {
    std::string body(status_line);
    if (!detail.empty()) {
      body += ": ";
      body += detail;
    }
    state_->out.clear();
    state_->out += "HTTP/1.1 ";
    state_->out += status_line;
    state_->out +=
        "\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
        "Content-Length: ";
    std::array<char, 24> digits{};
    state_->out.append(
        digits.data(),
        std::to_chars(digits.data(), digits.data() + digits.size(), body.size()).ptr);
    state_->out += "\r\n\r\n";
    state_->out += body;
    try {
      co_await Flush();
    } catch (const ClientGone&) {
    }
  }

  [[nodiscard]] detail::RequestSide Side() const {
    return {
        .version = state_->parser.get().version(), .head = state_->head, .close = state_->close};
  }

  void BeginAnswer() {
    if (state_->answered) throw std::logic_error("http: the answer was already started");
    state_->answered = true;
    // Without the go-ahead the client sends no body, so the connection cannot go on.
    if (state_->continue_pending) state_->close = true;
  }

  void RequireStream() const {
    if (!state_->streaming) throw std::logic_error("http: body written without StartBody");
    if (state_->finished) throw std::logic_error("http: body written after FinishBody");
  }

  // Counts body bytes against a declared "Content-Length".
  void Consume(std::uint64_t n) {
    if (!state_->remaining) return;
    if (n > *state_->remaining) {
      state_->close = true;
      throw std::logic_error("http: wrote more than the declared Content-Length");
    }
    *state_->remaining -= n;
  }

  // Sends a complete answer; `header` and `body` are the caller's, kept while this runs.
  template <typename Header>
  asio::awaitable<void> RespondWhole(const Header& header, std::string_view body) {
    BeginAnswer();
    state_->out.clear();
    const detail::Framing framing =
        detail::AppendWholeHead(state_->out, header, body.size(), Side(), HttpDateNow());
    state_->close = framing.close;
    state_->finished = true;

    if (framing.send_body && !body.empty() && state_->out.size() + body.size() <= kOutputBuffer) {
      state_->out += body;  // small answers leave in one piece
      if (!TryFlush()) co_await Flush();
    } else if (framing.send_body && !body.empty()) {
      std::array<iovec, 2> iov{Piece(state_->out), Piece(body)};
      iovec* left = iov.data();
      std::size_t count = iov.size();
      state_->committed = true;
      if (!WriteSome(left, count)) Check(co_await Writer().WriteAll(left, count), "write");
      state_->out.clear();
    } else {
      if (!TryFlush()) co_await Flush();
    }
  }

  // Puts the head of a streamed answer in the output buffer and notes its framing.
  template <typename Header>
  void StartStream(const Header& header) {
    BeginAnswer();
    state_->streaming = true;
    state_->out.clear();
    const detail::Framing framing =
        detail::AppendStreamHead(state_->out, header, Side(), HttpDateNow());
    state_->body_allowed = framing.send_body;
    state_->chunked = framing.chunked;
    state_->remaining = framing.length;
    state_->close = framing.close;
    state_->event_stream = framing.event_stream;
  }

  // The read buffer, made when the connection first needs it after idling.
  beast::flat_buffer& In() {
    if (!in_) in_ = std::make_unique<beast::flat_buffer>();
    return *in_;
  }
  [[nodiscard]] std::size_t Buffered() const { return in_ ? in_->size() : 0; }

  enum class Arrival { kSome, kNothing, kEnd };

  // Reads what the socket holds now into the read buffer, made for it only when there
  // is something. Not a coroutine: the bytes land on the thread's stack, not in a frame
  // that an idle connection keeps.
  Arrival TakeArrived() {
    std::array<char, 4096> arrived;
    for (;;) {
      const ssize_t n = ::recv(socket_.native_handle(), arrived.data(), arrived.size(), 0);
      if (n > 0) {
        const auto size = static_cast<std::size_t>(n);
        beast::flat_buffer& in = In();
        in.commit(asio::buffer_copy(in.prepare(size), asio::buffer(arrived.data(), size)));
        return Arrival::kSome;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Arrival::kNothing;
      return Arrival::kEnd;
    }
  }

  // A keep-alive connection may wait long for its next request; it holds no answer
  // buffer meanwhile (the 32 KiB reserved for one made an idle connection cost nearly
  // 10 KiB of resident memory), nor a read buffer or parser when nothing is buffered.
  void ReleaseWhileIdle() {
    EndRequest();
    in_.reset();
  }

  // Drops the state of the request just served.
  void EndRequest() { state_.reset(); }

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

  // A writer made where it is used: one kept in the connection would hold a second
  // pointer to the socket, and its count, for as long as the connection idles.
  BasicSocketWriter<ConnectionSocket> Writer() { return BasicSocketWriter(socket_); }

  // A failed write to the client is its departure.
  void Check(const error_code& ec, std::string_view what) {
    if (!ec) return;
    state_->close = true;
    throw ClientGone("http: " + std::string(what) + ": " + ec.message());
  }

  // Writes what the socket takes now; throws ClientGone when the write fails.
  bool WriteSome(iovec*& iov, std::size_t& count, int flags = 0) {
    error_code ec;
    const bool done = Writer().WriteSome(iov, count, ec, flags);
    Check(ec, "write");
    return done;
  }

  // Writes state_->out as far as the socket takes it now; true when it is all out, else
  // state_->out keeps the rest for Flush. Not a coroutine, so that an answer that leaves at
  // once costs no coroutine frame for its write.
  bool TryFlush(int flags = 0) {
    if (state_->out.empty()) return true;
    state_->committed = true;
    iovec whole = Piece(state_->out);
    iovec* left = &whole;
    std::size_t count = 1;
    if (WriteSome(left, count, flags)) {
      state_->out.clear();
      return true;
    }
    state_->out.erase(0, state_->out.size() - left->iov_len);
    return false;
  }

  asio::awaitable<void> Flush(int flags = 0) {
    if (state_->out.empty()) co_return;
    state_->committed = true;
    std::array<iovec, 1> iov{Piece(state_->out)};
    Check(co_await Writer().WriteAll(iov.data(), iov.size(), flags), "write");
    state_->out.clear();
  }

  ConnectionSocket socket_;
  const Handler& handler_;
  tcp::endpoint remote_;
  bool served_ = false;  // a request has been answered here; in the endpoint's padding
  std::unique_ptr<beast::flat_buffer> in_;  // read and not yet parsed; none while idle
  std::unique_ptr<RequestState> state_;     // while a request is read or served
};

}  // namespace

// Not a coroutine: the connection lives on the heap, owned by the frame of Run, so
// that the socket handed in takes no room in a frame of its own.
asio::awaitable<void> ServeConnection(ConnectionSocket socket, const Handler& handler) {
  return Connection::Run(std::make_unique<Connection>(std::move(socket), handler));
}

}  // namespace platform::http
