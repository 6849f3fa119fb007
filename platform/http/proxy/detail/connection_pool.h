// ConnectionPool: the idle keep-alive connections to one upstream, shared by every
// request and thread.
//
//   std::optional<tcp::socket> socket = pool.TakeIdle(executor);  // nullopt: dial one
//   ...one request and its answer...
//   pool.PutIdle(std::move(*socket));                              // when reusable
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

namespace platform::http::proxy::detail {

class ConnectionPool {
 public:
  using Clock = std::chrono::steady_clock;

  // Keeps at most `max_idle` connections, each for at most `max_idle_time`.
  ConnectionPool(std::size_t max_idle, Clock::duration max_idle_time);
  ~ConnectionPool();
  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

  // An idle connection that the upstream has not closed meanwhile, as a socket on
  // `executor`: the most recently used of those registered with its io_context, else
  // the most recently used of another io_context's; nullopt when there is none.
  // Connections found closed or kept too long are closed on the way.
  std::optional<boost::asio::ip::tcp::socket> TakeIdle(
      const boost::asio::any_io_executor& executor);

  // Keeps `socket`, which must be open with no operation pending, for a later request;
  // closes it instead when the pool is full.
  void PutIdle(boost::asio::ip::tcp::socket socket);

  [[nodiscard]] std::size_t idle_count() const;

  // The idle connections and their lock; shared with the io_contexts' hooks that close
  // a dying io_context's connections.
  class Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace platform::http::proxy::detail
