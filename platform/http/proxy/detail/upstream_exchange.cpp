#include "platform/http/proxy/detail/upstream_exchange.h"

#include <algorithm>
#include <array>
#include <exception>
#include <memory>

#include <fmt/format.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>

#include "platform/http/proxy/detail/dial.h"
#include "platform/http/socket_writer.h"

namespace platform::http::proxy::detail {
namespace {

namespace beast = boost::beast;
using asio::ip::tcp;
using boost::system::error_code;
using namespace asio::experimental::awaitable_operators;

constexpr auto kNoThrow = asio::as_tuple(asio::use_awaitable);
// The most read from or written to the upstream in one go.
constexpr std::size_t kPieceSize = 64 * 1024;
// The room for an answer's header and, with it, a small body: most answers fit, and a
// kept connection keeps a buffer of this room for its next answer (ConnectionPool).
constexpr std::size_t kHeaderReadSize = 16 * 1024;

struct RawRead {
  error_code error;
  bool client_gone = false;
};

// Reads what the upstream has next into `connection.input`. Bytes that are already
// there are taken at once, without a round through the scheduler; a wait that is
// needed ends early, with `watch_client`, when the client goes away.
//
// `just_asked`: the request has only just gone, so the upstream has had no time to
// answer. The other work ready on this thread goes first then, and under load the
// answer has often come by its end: taking it at once spares the wait, and with it
// the watch for the client's departure (a coroutine of its own, a read of the
// client's socket, and the cancelling of both). When nothing else is ready the round
// is short, and the wait follows as before; the client is watched for whenever the
// proxy waits.
asio::awaitable<RawRead> ReadMore(Connection& connection, Exchange& ex, bool watch_client,
                                  std::size_t size, bool just_asked = false) {
  if (just_asked) co_await asio::post(connection.socket.get_executor(), asio::use_awaitable);
  const auto buffers = connection.input.prepare(size);
  {  // tried at once first: only an empty socket waits below
    error_code ec;
    const std::size_t ready = connection.socket.read_some(buffers, ec);
    if (ec != asio::error::would_block) {
      connection.input.commit(ready);
      co_return RawRead{ec, false};
    }
  }
  if (watch_client) {
    // The read joins the race as a plain operation rather than as a coroutine of its
    // own, as awaitable operators would make it: one coroutine and one spawn fewer per
    // wait.
    auto [order, read_error, n, watch_failure] =
        co_await asio::experimental::make_parallel_group(
            connection.socket.async_read_some(buffers, asio::deferred),
            asio::co_spawn(connection.socket.get_executor(), ex.WaitForClientClose(),
                           asio::deferred))
            .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
    if (order[0] == 1) {
      if (watch_failure) std::rethrow_exception(watch_failure);
      co_return RawRead{error_code(), true};
    }
    connection.input.commit(n);
    co_return RawRead{read_error, false};
  }
  const auto [read_error, n] = co_await connection.socket.async_read_some(buffers, kNoThrow);
  connection.input.commit(n);
  co_return RawRead{read_error, false};
}

Error ReadFailure(const error_code& ec) {
  if (ec == asio::error::eof)
    return Error("reading the upstream's answer: unexpected end of stream");
  return Error(fmt::format("reading the upstream's answer: {}", ec.message()));
}

// Feeds the buffered input to `parser` as far as it goes; a failure of the answer's
// syntax is returned, the need for more input is not.
Error Parse(Connection& connection, ResponseParser& parser) {
  while (connection.input.size() > 0 && !parser.is_done()) {
    error_code ec;
    const std::size_t used = parser.put(connection.input.data(), ec);
    connection.input.consume(used);
    if (ec == beast::http::error::need_more) return Error();
    if (ec) return Error(fmt::format("malformed HTTP response: {}", ec.message()));
    if (used == 0) return Error();
  }
  return Error();
}

iovec Piece(const void* data, std::size_t size) { return {const_cast<void*>(data), size}; }

// Makes the reads and writes of `socket` be tried at once, not through the scheduler.
error_code MakeNonBlocking(tcp::socket& socket) {
  error_code ec;
  // A kept connection is non-blocking already; asking again would cost a system call.
  if (!socket.non_blocking()) socket.non_blocking(true, ec);
  return ec;
}

Error WriteFailure(const error_code& ec) {
  return Error(fmt::format("writing the request to the upstream: {}", ec.message()));
}

// What the buffered input gave `parser`: the final answer's header, an interim answer
// (passed over: `parser` is made anew for the next), the need for more, or a failure.
enum class HeaderStep { kFinal, kInterim, kNeedMore, kFailed };

HeaderStep ParseHeader(Connection& connection, std::optional<ResponseParser>& parser,
                       bool head_request, Error& failure) {
  failure = Parse(connection, *parser);
  if (failure) return HeaderStep::kFailed;
  if (!parser->is_header_done()) return HeaderStep::kNeedMore;
  const unsigned code = parser->header().result_int();
  if (code == 101) {
    // The upgrade headers were not passed on, so a switch is a broken answer.
    failure = Error("the upstream switched protocols unasked");
    return HeaderStep::kFailed;
  }
  if (code >= 200) return HeaderStep::kFinal;
  parser.emplace(head_request);
  return HeaderStep::kInterim;
}

// The rest of the header after an interim answer, while the caller watches the client.
// An upstream may send interim answers without end, each there at once, so that no
// read waits: the other work ready on this thread (the watch included) goes first
// after each one.
asio::awaitable<ReadOutcome> ReadAfterInterim(Connection& connection,
                                              std::optional<ResponseParser>& parser,
                                              bool head_request, Exchange& ex) {
  while (true) {
    Error failure;
    switch (ParseHeader(connection, parser, head_request, failure)) {
      case HeaderStep::kFinal:
        co_return ReadOutcome::Read();
      case HeaderStep::kFailed:
        co_return ReadOutcome::Failed(failure);
      case HeaderStep::kInterim:
        co_await asio::post(connection.socket.get_executor(), asio::use_awaitable);
        continue;
      case HeaderStep::kNeedMore:
        break;
    }
    const RawRead read = co_await ReadMore(connection, ex, /*watch_client=*/false, kHeaderReadSize);
    if (read.error) co_return ReadOutcome::Failed(ReadFailure(read.error));
  }
}

}  // namespace

std::optional<Connection> TakeKept(ConnectionPool& pool, const asio::any_io_executor& executor) {
  std::optional<KeptConnection> kept = pool.TakeIdle(executor);
  if (!kept || MakeNonBlocking(kept->socket)) return std::nullopt;
  return Connection{std::move(kept->socket), std::move(kept->input), true};
}

void Keep(ConnectionPool& pool, Connection& connection) {
  pool.PutIdle(KeptConnection{std::move(connection.socket), std::move(connection.input)});
}

asio::awaitable<ConnectOutcome> Connect(const Upstream& upstream, Exchange& ex, bool watch_client,
                                        std::chrono::steady_clock::duration timeout) {
  DialResult dialed;
  if (watch_client) {
    auto raced = co_await (Dial(upstream, timeout) || ex.WaitForClientClose());
    if (raced.index() == 1) co_return ConnectOutcome::Departed();
    dialed = std::get<0>(std::move(raced));
  } else {
    dialed = co_await Dial(upstream, timeout);
  }
  if (dialed.error) co_return ConnectOutcome::Failed(dialed.error);
  if (const error_code ec = MakeNonBlocking(*dialed.socket)) {
    co_return ConnectOutcome::Failed(Error("upstream socket: " + ec.message()));
  }
  co_return ConnectOutcome::Connected(Connection{std::move(*dialed.socket), {}, false});
}

bool SendHeadAtOnce(Connection& connection, std::string_view head, std::size_t& written,
                    SendOutcome& sent) {
  SocketWriter writer(connection.socket);
  iovec piece = Piece(head.data() + written, head.size() - written);
  iovec* left = &piece;
  std::size_t count = 1;
  error_code ec;
  const bool done = writer.WriteSome(left, count, ec);
  const bool nothing_written = written == 0 && writer.written() == 0;
  written += writer.written();
  if (ec) {
    sent = SendOutcome::Failed(WriteFailure(ec), nothing_written);
    return true;
  }
  if (done) sent = SendOutcome::Sent();
  return done;
}

asio::awaitable<SendOutcome> SendRequest(Connection& connection, Exchange& ex,
                                         std::string_view head, std::size_t written,
                                         std::optional<std::uint64_t> body_length) {
  SocketWriter writer(connection.socket);
  const auto failed = [&](const error_code& ec) {
    return SendOutcome::Failed(WriteFailure(ec), written == 0 && writer.written() == 0);
  };
  std::array<iovec, 3> pieces{Piece(head.data() + written, head.size() - written)};
  if (pieces[0].iov_len > 0) {
    if (const error_code ec = co_await writer.WriteAll(pieces.data(), 1)) co_return failed(ec);
  }
  if (body_length == std::uint64_t{0}) co_return SendOutcome::Sent();

  // Pieces go on as they arrive, so the body is never held whole.
  const bool chunked = !body_length.has_value();
  const auto piece = std::make_unique<char[]>(kPieceSize);
  while (true) {
    const std::size_t n = co_await ex.ReadBody(asio::buffer(piece.get(), kPieceSize));
    if (n == 0) break;
    error_code ec;
    if (chunked) {
      const std::string size_line = fmt::format("{:x}\r\n", n);
      pieces = {Piece(size_line.data(), size_line.size()), Piece(piece.get(), n), Piece("\r\n", 2)};
      ec = co_await writer.WriteAll(pieces.data(), pieces.size());
    } else {
      pieces[0] = Piece(piece.get(), n);
      ec = co_await writer.WriteAll(pieces.data(), 1);
    }
    if (ec) co_return failed(ec);
  }
  if (chunked) {
    pieces[0] = Piece("0\r\n\r\n", 5);
    if (const error_code ec = co_await writer.WriteAll(pieces.data(), 1)) co_return failed(ec);
  }
  co_return SendOutcome::Sent();
}

asio::awaitable<ReadOutcome> ReadResponseHeader(Connection& connection,
                                                std::optional<ResponseParser>& parser,
                                                bool head_request, Exchange& ex,
                                                bool watch_client) {
  bool received = connection.input.size() > 0;
  parser.emplace(head_request);
  while (true) {
    Error failure;
    switch (ParseHeader(connection, parser, head_request, failure)) {
      case HeaderStep::kFinal:
        co_return ReadOutcome::Read();
      case HeaderStep::kFailed:
        co_return ReadOutcome::Failed(failure);
      case HeaderStep::kInterim:
        if (watch_client) {
          // From here on, one watch for the client runs beside the reading.
          auto raced = co_await (ReadAfterInterim(connection, parser, head_request, ex) ||
                                 ex.WaitForClientClose());
          if (raced.index() == 1) co_return ReadOutcome::Departed();
          co_return std::get<0>(std::move(raced));
        }
        continue;
      case HeaderStep::kNeedMore:
        break;
    }
    const RawRead read = co_await ReadMore(connection, ex, watch_client, kHeaderReadSize,
                                           /*just_asked=*/!received);
    if (read.client_gone) co_return ReadOutcome::Departed();
    if (read.error) {
      co_return ReadOutcome::Failed(ReadFailure(read.error), !received);
    }
    received = true;
  }
}

asio::awaitable<ReadOutcome> ReadBodyPiece(Connection& connection, ResponseParser& parser,
                                           Exchange& ex) {
  while (parser.body().empty() && !parser.is_done()) {
    const RawRead read = co_await ReadMore(connection, ex, /*watch_client=*/true, kPieceSize);
    if (read.client_gone) co_return ReadOutcome::Departed();
    if (read.error == asio::error::eof) {
      // The end of a body that runs to the end of the stream; too early for any other.
      error_code ec;
      parser.put_eof(ec);
      if (ec) co_return ReadOutcome::Failed(ReadFailure(read.error));
      co_return ReadOutcome::Read();
    }
    if (read.error) co_return ReadOutcome::Failed(ReadFailure(read.error));
    if (Error failure = Parse(connection, parser)) co_return ReadOutcome::Failed(failure);
  }
  co_return ReadOutcome::Read();
}

}  // namespace platform::http::proxy::detail
