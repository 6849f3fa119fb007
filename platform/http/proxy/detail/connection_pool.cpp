#include "platform/http/proxy/detail/connection_pool.h"

#include <sys/socket.h>

#include <cerrno>

namespace platform::http::detail {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// True while the peer has neither closed the connection nor sent anything: an idle
// upstream connection has nothing to say, so bytes or an end of stream mean it is
// unusable.
bool StillIdle(int fd) {
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

}  // namespace

ConnectionPool::ConnectionPool(std::size_t max_idle, Clock::duration max_idle_time)
    : max_idle_(max_idle), max_idle_time_(max_idle_time) {}

std::optional<tcp::socket> ConnectionPool::TakeIdle(const asio::any_io_executor& executor) {
  while (true) {
    Idle idle;
    {
      const std::lock_guard lock(mutex_);
      if (idle_.empty()) return std::nullopt;
      idle = std::move(idle_.back());
      idle_.pop_back();
    }
    // The check runs outside the lock; a stale descriptor is closed by `idle`.
    if (Clock::now() - idle.since > max_idle_time_ || !StillIdle(idle.fd.get())) continue;
    boost::system::error_code ec;
    tcp::socket socket(executor);
    socket.assign(idle.v6 ? tcp::v6() : tcp::v4(), idle.fd.get(), ec);
    if (ec) continue;
    idle.fd.Release();
    return socket;
  }
}

void ConnectionPool::PutIdle(tcp::socket socket) {
  boost::system::error_code ec;
  const tcp::endpoint local = socket.local_endpoint(ec);
  if (ec) return;
  const bool v6 = local.protocol() == tcp::v6();
  {
    const std::lock_guard lock(mutex_);
    if (idle_.size() >= max_idle_) return;  // `socket` closes it
  }
  UniqueFd fd(socket.release(ec));
  if (ec) return;
  const std::lock_guard lock(mutex_);
  if (idle_.size() >= max_idle_) return;  // filled meanwhile; `fd` closes it
  idle_.push_back(Idle{std::move(fd), v6, Clock::now()});
}

std::size_t ConnectionPool::idle_count() const {
  const std::lock_guard lock(mutex_);
  return idle_.size();
}

}  // namespace platform::http::detail
