#include "tools/mongotest/net/server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <span>
#include <vector>

// GCC 12 sees a null dereference in Asio's executor comparison that cannot happen.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#pragma GCC diagnostic pop

#include <fmt/format.h>

#include "tools/mongotest/command/dispatcher.h"
#include "tools/mongotest/net/printable.h"
#include "tools/mongotest/wire/message.h"

namespace mongotest {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

std::atomic<int32_t> next_request_id{1};

// The pauses of the accept loop after a failed accept (out of descriptors, mostly):
// they double from the first to the longest and start again after an accept succeeds,
// so that a server out of descriptors neither spins nor floods its log.
constexpr std::chrono::milliseconds kFirstAcceptPause{5};
constexpr std::chrono::milliseconds kLongestAcceptPause{1000};

// The reply a fail point's error stands for.
BsonPtr FailReply(const FailAction& action) {
  BsonPtr reply = ErrorReply(*action.error);
  if (action.error_labels) AppendArray(*reply, "errorLabels", *action.error_labels);
  return reply;
}

std::vector<uint8_t> Frame(const wire::Request& request, const bson_t& reply, int32_t id) {
  return request.legacy ? wire::BuildReply(id, request.header.request_id, reply)
                        : wire::BuildMsg(id, request.header.request_id, reply);
}

asio::awaitable<void> Pause(tcp::socket& socket, int64_t ms) {
  error_code ec;
  asio::steady_timer timer(socket.get_executor(), std::chrono::milliseconds(ms));
  co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
}

// An awaitable hello's wait: up to `ms`, ended early when the topology moves past the
// client's `counter`, so that a driver learns of a new primary at once, as from MongoDB.
asio::awaitable<void> AwaitTopologyChange(tcp::socket& socket, const ServerContext& context,
                                          int64_t counter, int64_t ms) {
  if (context.replica_set() == nullptr) {
    co_await Pause(socket, ms);  // a standalone's topology never changes
    co_return;
  }
  constexpr int64_t kSlice = 10;
  for (int64_t waited = 0; waited < ms && context.TopologyCounter() == counter; waited += kSlice) {
    co_await Pause(socket, std::min(kSlice, ms - waited));
  }
}

// `why` may carry the client's own bytes, hence Printable.
void Complain(int64_t connection, std::string_view why) {
  std::fputs(
      fmt::format("mongotest: closing connection {}: {}\n", connection, Printable(why)).c_str(),
      stderr);
}

std::string FormatPause(std::chrono::milliseconds pause) {
  return pause.count() % 1000 == 0 ? fmt::format("{}s", pause.count() / 1000)
                                   : fmt::format("{}ms", pause.count());
}

// Bytes read from a socket ahead of need, so that one read usually brings in a whole
// message (drivers send each in one piece) instead of one read per header and body.
class InputBuffer {
 public:
  // Makes at least `count` bytes available; false when the peer closed or failed first.
  asio::awaitable<bool> Fill(tcp::socket& socket, std::size_t count) {
    while (end_ - start_ < count) {
      if (bytes_.size() - start_ < count || end_ == bytes_.size()) Compact(count);
      error_code ec;
      const std::size_t n =
          co_await socket.async_read_some(asio::buffer(bytes_.data() + end_, bytes_.size() - end_),
                                          asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return false;
      end_ += n;
    }
    co_return true;
  }

  std::span<const uint8_t> Front(std::size_t count) const {
    return {bytes_.data() + start_, count};
  }

  void Consume(std::size_t count) {
    start_ += count;
    if (start_ != end_) return;
    start_ = end_ = 0;
    // A large message does not keep its memory for the rest of the connection.
    if (bytes_.size() > kLargest) bytes_.assign(kChunk, 0);
  }

 private:
  static constexpr std::size_t kChunk = 16 * 1024;
  static constexpr std::size_t kLargest = 1024 * 1024;

  // Moves the unread bytes to the front and makes room for more of the `count` wanted.
  // The buffer grows with the bytes that really arrive, not with what a length field
  // announces, so a peer that claims 48 MB and sends nothing costs little.
  void Compact(std::size_t count) {
    std::copy(bytes_.begin() + static_cast<std::ptrdiff_t>(start_),
              bytes_.begin() + static_cast<std::ptrdiff_t>(end_), bytes_.begin());
    end_ -= start_;
    start_ = 0;
    if (end_ == bytes_.size() && bytes_.size() < count) {
      bytes_.resize(std::min(count, bytes_.size() * 2));
    }
  }

  std::vector<uint8_t> bytes_ = std::vector<uint8_t>(kChunk);
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

asio::awaitable<void> Serve(tcp::socket socket, ServerContext& context) {
  ClientSession session;
  session.connection_id = context.NewConnectionId();
  InputBuffer input;
  error_code ec;
  for (;;) {
    if (!co_await input.Fill(socket, wire::kHeaderSize)) co_return;  // the client went away
    wire::Header header;
    if (platform::Error err =
            wire::ParseHeader(input.Front(wire::kHeaderSize).first<wire::kHeaderSize>(), header)) {
      Complain(session.connection_id, err.message());
      co_return;
    }
    const auto length = static_cast<std::size_t>(header.length);
    if (!co_await input.Fill(socket, length)) co_return;
    wire::Request request;
    if (platform::Error err =
            wire::ParseRequest(header, input.Front(length).subspan(wire::kHeaderSize), request)) {
      Complain(session.connection_id, err.message());
      co_return;
    }
    input.Consume(length);  // the request holds its own copy of the command

    if (request.refusal) {
      if (request.more_to_come) continue;
      const BsonPtr refusal = ErrorReply(*request.refusal);
      const std::vector<uint8_t> bytes = Frame(request, *refusal, next_request_id.fetch_add(1));
      co_await asio::async_write(socket, asio::buffer(bytes),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
      continue;
    }
    std::optional<FailAction> fault =
        context.fail_points().Check(CommandName(*request.command), session.app_name);
    if (fault && fault->block_ms > 0) co_await Pause(socket, fault->block_ms);
    if (fault && fault->close_connection) co_return;
    const HelloAwait await = fault ? HelloAwait{} : AwaitOf(context, *request.command);
    if (await.max_await_ms > 0 && await.current) {
      co_await AwaitTopologyChange(socket, context, await.counter, await.max_await_ms);
    }
    // Read before the answer is built, so that a change while it is built is not missed.
    int64_t answered_counter = context.TopologyCounter();
    BsonPtr reply =
        fault && fault->error ? FailReply(*fault) : RunCommand(context, session, request);
    if (request.more_to_come) continue;  // an unacknowledged write wants no answer

    int32_t reply_id = next_request_id.fetch_add(1);
    const bool stream = await.max_await_ms > 0 && request.exhaust_allowed && !request.legacy;
    std::vector<uint8_t> bytes =
        stream ? wire::BuildMsg(reply_id, request.header.request_id, *reply, wire::kMoreToCome)
               : Frame(request, *reply, reply_id);
    co_await asio::async_write(socket, asio::buffer(bytes),
                               asio::redirect_error(asio::use_awaitable, ec));
    if (ec) co_return;
    if (!stream) continue;
    // Exhaust: a monitor now only listens; each answer refers to the one before.
    for (;;) {
      co_await AwaitTopologyChange(socket, context, answered_counter, await.max_await_ms);
      answered_counter = context.TopologyCounter();
      reply = RunCommand(context, session, request);
      const int32_t previous = reply_id;
      reply_id = next_request_id.fetch_add(1);
      bytes = wire::BuildMsg(reply_id, previous, *reply, wire::kMoreToCome);
      co_await asio::async_write(socket, asio::buffer(bytes),
                                 asio::redirect_error(asio::use_awaitable, ec));
      if (ec) co_return;
    }
  }
}

asio::awaitable<void> Accept(tcp::acceptor& acceptor, ServerContext& context) {
  asio::steady_timer timer(acceptor.get_executor());
  std::chrono::milliseconds pause{0};
  for (;;) {
    error_code ec;
    tcp::socket socket =
        co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors, most likely: wait for connections to close, keep serving.
      pause = pause.count() == 0 ? kFirstAcceptPause : std::min(pause * 2, kLongestAcceptPause);
      std::fputs(
          fmt::format("mongotest: accept: {}; retrying in {}\n", ec.message(), FormatPause(pause))
              .c_str(),
          stderr);
      timer.expires_after(pause);
      co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
      continue;
    }
    pause = std::chrono::milliseconds{0};
    socket.set_option(tcp::no_delay(true), ec);
    const auto executor = socket.get_executor();
    asio::co_spawn(
        executor, Serve(std::move(socket), context), [](const std::exception_ptr& failure) {
          // A connection that throws ends alone; the server goes on.
          if (!failure) return;
          try {
            std::rethrow_exception(failure);
          } catch (const std::exception& e) {
            std::fputs(
                fmt::format("mongotest: connection failed: {}\n", Printable(e.what())).c_str(),
                stderr);
          }
        });
  }
}

}  // namespace

Server::Server(asio::io_context& io, ServerContext& context, const tcp::endpoint& endpoint,
               platform::Error& error)
    : io_(io), context_(context), acceptor_(io) {
  error_code ec;
  acceptor_.open(endpoint.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(endpoint, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error =
        platform::Error(fmt::format("cannot listen on {}:{}: {}", endpoint.address().to_string(),
                                    endpoint.port(), ec.message()));
  }
}

uint16_t Server::port() const {
  error_code ec;
  return acceptor_.local_endpoint(ec).port();
}

void Server::Start() { asio::co_spawn(io_, Accept(acceptor_, context_), asio::detached); }

void Server::Stop() {
  error_code ec;
  acceptor_.close(ec);
}

}  // namespace mongotest
