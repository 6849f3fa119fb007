// The proxy's steps, in the order one request takes them: make the outgoing request,
// connect, send it with its body, read the answer's header, pass on the header and then
// the body with its trailers, and keep the connection for the next request.
#include "platform/http/proxy/reverse_proxy.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/this_coro.hpp>
#include <boost/beast/core/string.hpp>

#include "platform/http/proxy/detail/connection_pool.h"
#include "platform/http/proxy/detail/response_parser.h"
#include "platform/http/proxy/detail/upstream_exchange.h"
#include "platform/http/proxy/header_rules.h"
#include "platform/log/log.h"

namespace platform::http::proxy {
namespace {

using detail::Connection;
using detail::ResponseParser;

constexpr auto kConnectTimeout = std::chrono::seconds(30);
// Enough for a browser's parallel requests and a load test's connections alike.
constexpr std::size_t kMaxIdleConnections = 128;
constexpr auto kMaxIdleTime = std::chrono::seconds(90);

// What the handler keeps across requests: the upstream and its idle connections.
struct ProxyState {
  explicit ProxyState(Upstream to) : upstream(std::move(to)) {}
  const Upstream upstream;
  detail::ConnectionPool pool{kMaxIdleConnections, kMaxIdleTime};
};

// Thrown when an answer that has begun cannot be completed. The server ends the
// connection as it does for a departed client, so that the client sees a cut-off answer
// rather than one that looks whole.
class AnswerBroken : public ClientGone {
 public:
  using ClientGone::ClientGone;
};

// Ends the exchange when the client has gone: no answer is left to give, and none may
// be made up in its place.
[[noreturn]] void ClientDeparted() { throw ClientGone("http: the client went away"); }

void LogProxyError(const Error& failure) {
  platform::log::printf("http: proxy error: {}", failure.message());
}

asio::awaitable<void> RespondBadGateway(Exchange& ex, const Error& failure) {
  LogProxyError(failure);
  co_await ex.Respond(StringResponse{status::bad_gateway, ex.request().version()});
}

// Methods whose request may be sent twice without harm.
bool Idempotent(verb method) {
  return method == verb::get || method == verb::head || method == verb::options ||
         method == verb::trace;
}

// A kept connection that the upstream closed while it lay idle fails before the
// first byte of an answer; a request without a body can then go again on a new one,
// if sending it twice is harmless or it never left.
bool WorthRetrying(const Connection& connection, const RequestHeader& request, bool without_body,
                   const detail::SendOutcome& sent, const detail::ReadOutcome& read) {
  if (!connection.reused || !without_body || !read.nothing_received) return false;
  return sent.nothing_written || Idempotent(request.method()) ||
         request.find("Idempotency-Key") != request.end();
}

// The upstream's trailers that were announced to the client.
fields AnnouncedTrailers(const fields& received, const std::vector<std::string>& announced) {
  fields out;
  for (const auto& f : received) {
    for (const std::string& name : announced) {
      if (boost::beast::iequals(f.name_string(), name)) {
        out.insert(f.name_string(), f.value());
        break;
      }
    }
  }
  return out;
}

// True when `connection` may carry another request once `parser` has read its answer.
bool ReusableAfter(const Connection& connection, const ResponseParser& parser) {
  // An upstream that sent more than its answer is out of step.
  return parser.is_done() && parser.keep_alive() && connection.input.size() == 0;
}

// An answer that has come whole with its header, with a body of the length it
// declared: it can go to the client as one complete answer, framed alike. (The
// answers that never have a body keep their header's "Content-Length" as it came,
// which only a streamed answer does.)
bool CameWhole(const ResponseParser& parser, bool head_request) {
  const unsigned code = parser.header().result_int();
  return parser.is_done() && !head_request && !parser.chunked() &&
         parser.content_length().has_value() && code != 204 && code != 304;
}

// Passes the answer on: the filtered header, the body piece by piece as it arrives,
// and the trailers. Once the upstream's answer is read whole, and before its last piece
// goes to the client, the connection returns to `pool` (when not null) if it is fit for
// another request. A client that goes away while the upstream is awaited ends it.
asio::awaitable<void> ForwardResponse(Connection& connection, ResponseParser& parser, Exchange& ex,
                                      detail::ConnectionPool* pool) {
  const unsigned version = ex.request().version();
  // Trailers can only follow a chunked body, on both sides.
  const std::vector<std::string> trailer_names = parser.chunked() && version >= 11
                                                     ? DeclaredTrailerNames(parser.header())
                                                     : std::vector<std::string>{};
  const auto release_when_done = [&] {
    if (pool != nullptr && ReusableAfter(connection, parser)) {
      detail::Keep(*pool, connection);
      pool = nullptr;
    }
  };
  release_when_done();
  const std::string announced = JoinedNames(trailer_names);
  std::vector<HeaderField> passed_on;
  ex.StartBody(ClientResponseHeader(parser.header(), version, announced, passed_on));
  while (true) {
    if (!parser.body().empty()) {
      co_await ex.WriteBody(asio::buffer(parser.body()));
      parser.body().clear();
    }
    if (parser.is_done()) break;
    const detail::ReadOutcome read = co_await detail::ReadBodyPiece(connection, parser, ex);
    if (read.client_gone) ClientDeparted();
    if (read.error) {
      LogProxyError(read.error);
      // Nothing of the answer may have left yet (a short body with a broken trailer):
      // then the client still learns that the upstream failed.
      if (ex.WithdrawAnswer()) {
        co_await ex.Respond(StringResponse{status::bad_gateway, version});
        co_return;
      }
      throw AnswerBroken(read.error.message());
    }
    release_when_done();
  }
  co_await ex.FinishBody(AnnouncedTrailers(parser.trailers(), trailer_names));
}

asio::awaitable<void> Serve(std::shared_ptr<ProxyState> state, Exchange& ex) {
  const std::optional<std::uint64_t> body_length = ex.body_length();
  const bool without_body = body_length == std::uint64_t{0};
  const bool head_request = ex.request().method() == verb::head;
  const std::string head = OutgoingRequest(ex.request(), ex.remote(), body_length, state->upstream);

  const auto executor = co_await asio::this_coro::executor;

  for (bool retry = false;; retry = true) {
    std::optional<Connection> kept;
    if (!retry) kept = detail::TakeKept(state->pool, executor);
    detail::ConnectOutcome connected;
    if (!kept) {
      // Until a request body has been read whole, the client's departure is not
      // watched for: the server reads the client's connection only for that body
      // meanwhile.
      connected = co_await detail::Connect(state->upstream, ex, /*watch_client=*/without_body,
                                           kConnectTimeout);
      if (connected.client_gone) ClientDeparted();
      if (connected.error) {
        co_await RespondBadGateway(ex, connected.error);
        co_return;
      }
    }
    Connection& connection = kept ? *kept : *connected.connection;

    // A request without a body mostly leaves in one write, with no wait.
    std::size_t head_written = 0;
    detail::SendOutcome sent;
    if (!without_body || !detail::SendHeadAtOnce(connection, head, head_written, sent)) {
      sent = co_await detail::SendRequest(connection, ex, head, head_written, body_length);
    }
    std::optional<ResponseParser> parser;
    const detail::ReadOutcome read = co_await detail::ReadResponseHeader(
        connection, parser, head_request, ex, /*watch_client=*/!sent.error || without_body);
    if (read.client_gone) ClientDeparted();
    if (read.error) {
      if (!retry && WorthRetrying(connection, ex.request(), without_body, sent, read)) continue;
      // The failure to send explains the failure to read, so it is the one reported.
      co_await RespondBadGateway(ex, sent.error ? sent.error : read.error);
      co_return;
    }

    // An upstream that answered before taking the whole request leaves the connection
    // in an unknown state.
    detail::ConnectionPool* const pool = sent.error ? nullptr : &state->pool;
    if (CameWhole(*parser, head_request)) {
      if (pool != nullptr && ReusableAfter(connection, *parser)) detail::Keep(*pool, connection);
      std::vector<HeaderField> passed_on;
      co_await ex.Respond(
          ClientResponseHeader(parser->header(), ex.request().version(), {}, passed_on),
          parser->body());
    } else {
      co_await ForwardResponse(connection, *parser, ex, pool);
    }
    co_return;
  }
}

}  // namespace

Handler NewSingleHostReverseProxy(Upstream upstream) {
  auto state = std::make_shared<ProxyState>(std::move(upstream));
  return [state](Exchange& ex) { return Serve(state, ex); };
}

}  // namespace platform::http::proxy
