// ConnectionPool: the idle keep-alive connections to one upstream, shared by every
// request and thread.
//
//   std::optional<tcp::socket> socket = pool.TakeIdle(executor);  // nullopt: dial one
//   ...one request and its answer...
//   pool.PutIdle(std::move(*socket));                              // when reusable
//
// An idle connection is kept as a bare descriptor, tied to no io_context, and adopted
// by a socket of the taker's executor: so a connection can move between threads and
// io_contexts, and the pool may outlive every io_context.
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/posix/unique_fd.h"

namespace platform::http::detail {

using posix::UniqueFd;

class ConnectionPool {
 public:
  using Clock = std::chrono::steady_clock;

  // Keeps at most `max_idle` connections, each for at most `max_idle_time`.
  ConnectionPool(std::size_t max_idle, Clock::duration max_idle_time);

  // The most recently used idle connection that the upstream has not closed meanwhile,
  // as a socket on `executor`; nullopt when there is none. Connections found closed or
  // kept too long are closed on the way.
  std::optional<boost::asio::ip::tcp::socket> TakeIdle(
      const boost::asio::any_io_executor& executor);

  // Keeps `socket`, which must be open with no operation pending, for a later request;
  // closes it instead when the pool is full.
  void PutIdle(boost::asio::ip::tcp::socket socket);

  [[nodiscard]] std::size_t idle_count() const;

 private:
  struct Idle {
    UniqueFd fd;
    bool v6 = false;
    Clock::time_point since;
  };

  const std::size_t max_idle_;
  const Clock::duration max_idle_time_;
  mutable std::mutex mutex_;
  std::vector<Idle> idle_;  // oldest first
};

}  // namespace platform::http::detail
