// The upstream half of one proxied exchange: a connection taken from the pool or
// dialed, the request sent on it with its body streamed from the client, and the
// answer's header read back. The steps that need not wait (a kept connection, a
// request header that the socket takes at once) are plain functions, so that the
// common exchange costs no coroutine frame for them. Every wait for the upstream that comes after
// the client's request has been read whole also ends when the client goes away, so that a departed
// client cancels the upstream request.
//
// Failures are values here; only the client's own operations (Exchange) throw.
// Thread-safety: a Connection belongs to one coroutine; the pool is shared.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "platform/error/error.h"
#include "platform/http/exchange.h"
#include "platform/http/proxy/detail/connection_pool.h"
#include "platform/http/proxy/detail/response_parser.h"
#include "platform/http/proxy/reverse_proxy.h"

namespace platform::http::proxy::detail {

// One open connection to the upstream, for the length of one exchange.
struct Connection {
  boost::asio::ip::tcp::socket socket;
  boost::beast::flat_buffer input;  // read and not yet parsed
  bool reused = false;              // it served an earlier request
};

struct ConnectOutcome {
  static ConnectOutcome Connected(Connection c) { return {std::move(c), Error(), false}; }
  static ConnectOutcome Failed(Error e) { return {std::nullopt, std::move(e), false}; }
  static ConnectOutcome Departed() { return {std::nullopt, Error(), true}; }

  std::optional<Connection> connection;  // set on success
  Error error;
  bool client_gone = false;
};

// An idle connection of `pool`, ready for a request; nullopt when there is none.
std::optional<Connection> TakeKept(ConnectionPool& pool,
                                   const boost::asio::any_io_executor& executor);

// Hands `connection`, its answer read whole, back to `pool` for a later request.
void Keep(ConnectionPool& pool, Connection& connection);

// A new connection, dialed within `timeout`. `watch_client`: the request has been read
// whole, so the client's departure ends the wait.
boost::asio::awaitable<ConnectOutcome> Connect(const Upstream& upstream, Exchange& ex,
                                               bool watch_client,
                                               std::chrono::steady_clock::duration timeout);

struct SendOutcome {
  static SendOutcome Sent() { return {Error(), false}; }
  static SendOutcome Failed(Error e, bool nothing_written) {
    return {std::move(e), nothing_written};
  }

  Error error;
  bool nothing_written = false;  // the failure came before the first byte left
};

// Writes what the socket takes of `head` (a serialised request header) now, from
// `written` on, and adds what went to `written`. True when nothing is left to wait
// for: all of it went, or the write failed; `sent` then says which.
bool SendHeadAtOnce(Connection& connection, std::string_view head, std::size_t& written,
                    SendOutcome& sent);

// Writes `head` from `written` on (the bytes before it went already) and then the
// client's body, as it arrives, framed by `body_length`: none for 0, that many bytes,
// or chunks for nullopt.
boost::asio::awaitable<SendOutcome> SendRequest(Connection& connection, Exchange& ex,
                                                std::string_view head, std::size_t written,
                                                std::optional<std::uint64_t> body_length);

struct ReadOutcome {
  static ReadOutcome Read() { return {Error(), false, false}; }
  static ReadOutcome Failed(Error e, bool nothing_received = false) {
    return {std::move(e), false, nothing_received};
  }
  static ReadOutcome Departed() { return {Error(), true, false}; }

  Error error;
  bool client_gone = false;
  bool nothing_received = false;  // the upstream sent not a byte before failing
};

// Reads the header of the upstream's final answer into `parser`, passing over interim
// (1xx) answers. `head_request`: the answer has no body. `watch_client` as for Connect;
// with it, a client that goes away ends the reading also while interim answers arrive
// faster than they are read.
boost::asio::awaitable<ReadOutcome> ReadResponseHeader(Connection& connection,
                                                       std::optional<ResponseParser>& parser,
                                                       bool head_request, Exchange& ex,
                                                       bool watch_client);

// Parses what `connection` holds and reads more until `parser` has body bytes to pass
// on or is done. The client's departure ends the wait.
boost::asio::awaitable<ReadOutcome> ReadBodyPiece(Connection& connection, ResponseParser& parser,
                                                  Exchange& ex);

}  // namespace platform::http::proxy::detail
