// ConnectionPool: the idle keep-alive connections to one upstream, shared by every
// request and thread.
//
//   std::optional<KeptConnection> kept = pool.TakeIdle(executor);  // nullopt: dial one
//   ...one request and its answer...
//   pool.PutIdle(std::move(*kept));                                 // when reusable
//
// An idle connection stays registered with the reactor of the io_context it last
// served, and a taker on that io_context gets such a one first: so the common case
// costs no registration with the reactor on the way out or back (two epoll_ctl calls
// per request otherwise). Only when its own io_context has none does a taker get one
// from another, moved over to its executor; connections are reused across threads.
//
// Lifetime: the pool may outlive the io_contexts it served; the idle connections of an
// io_context that is destroyed are closed with it.
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

namespace platform::http::proxy::detail {

// An idle connection with the read buffer it had: the buffer's room goes along, so
// that a request on a kept connection reads its answer without allocating.
struct KeptConnection {
  boost::asio::ip::tcp::socket socket;
  boost::beast::flat_buffer input;  // empty; only its capacity matters
};

class ConnectionPool {
 public:
  using Clock = std::chrono::steady_clock;

  // Keeps at most `max_idle` connections, each for at most `max_idle_time`.
  ConnectionPool(std::size_t max_idle, Clock::duration max_idle_time);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // An idle connection that the upstream has not closed meanwhile, with its socket on
  // `executor`: the most recently used of those registered with its io_context, else
  // the most recently used of another io_context's; nullopt when there is none.
  // Connections found closed or kept too long are closed on the way.
  std::optional<KeptConnection> TakeIdle(const boost::asio::any_io_executor& executor);

  // Keeps `connection`, whose socket must be open with no operation pending and whose
  // buffer must be empty, for a later request; closes it instead when the pool is
  // full. A buffer grown beyond what an answer's header needs is not kept.
  void PutIdle(KeptConnection connection);

  [[nodiscard]] std::size_t idle_count() const;

  // The idle connections and their lock; shared with the io_contexts' hooks that close
  // a dying io_context's connections.
  class Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace platform::http::proxy::detail
