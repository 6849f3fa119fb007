#include "platform/http/proxy/detail/connection_pool.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include <boost/asio/execution_context.hpp>

#include "platform/posix/unique_fd.h"

namespace platform::http::detail {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// True while the peer has neither closed the connection nor sent anything: an idle
// upstream connection has nothing to say, so bytes or an end of stream mean it is
// unusable.
bool StillIdle(int fd) {
  char byte = 0;
  const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

asio::execution_context* ContextOf(const asio::any_io_executor& executor) {
  return &asio::query(executor, asio::execution::context);
}

}  // namespace

class ConnectionPool::Shared : public std::enable_shared_from_this<Shared> {
 public:
  Shared(std::size_t max_idle, Clock::duration max_idle_time)
      : max_idle_(max_idle), max_idle_time_(max_idle_time) {}

  std::optional<tcp::socket> Take(const asio::any_io_executor& executor) {
    asio::execution_context* const context = ContextOf(executor);
    while (true) {
      std::optional<Idle> idle = Pop(executor, context);
      if (!idle) return std::nullopt;
      // The checks run outside the lock; a stale connection closes with `idle`.
      if (!idle->socket.is_open() || Clock::now() - idle->since > max_idle_time_ ||
          !StillIdle(idle->socket.native_handle())) {
        continue;
      }
      return std::move(idle->socket);
    }
  }

  void Put(tcp::socket socket) {
    if (!socket.is_open()) return;
    asio::execution_context* const context = ContextOf(socket.get_executor());
    bool hooked = false;
    {
      const std::lock_guard lock(mutex_);
      if (idle_.size() >= max_idle_) return;  // `socket` closes it
      hooked = std::find(hooked_.begin(), hooked_.end(), context) != hooked_.end();
    }
    if (!hooked) Hook(*context);
    const std::lock_guard lock(mutex_);
    if (idle_.size() >= max_idle_) return;  // filled meanwhile; `socket` closes it
    idle_.push_back(Idle{std::move(socket), context, Clock::now()});
  }

  std::size_t Count() const {
    const std::lock_guard lock(mutex_);
    return idle_.size();
  }

  // Called as `context` shuts down, while its reactor still runs: its connections go.
  void Forget(asio::execution_context& context) {
    std::vector<Idle> dropped;  // closed after the lock is let go
    const std::lock_guard lock(mutex_);
    const auto of_context = [&](const Idle& idle) { return idle.context == &context; };
    for (Idle& idle : idle_) {
      if (of_context(idle)) dropped.push_back(std::move(idle));
    }
    std::erase_if(idle_, of_context);
    std::erase(hooked_, &context);
  }

  void Hook(asio::execution_context& context);

 private:
  struct Idle {
    tcp::socket socket;
    asio::execution_context* context = nullptr;  // whose reactor `socket` is registered with
    Clock::time_point since;
  };

  // The most recent idle connection of `context`, else the most recent of any other,
  // moved over to `executor`.
  std::optional<Idle> Pop(const asio::any_io_executor& executor, asio::execution_context* context) {
    const std::lock_guard lock(mutex_);
    if (idle_.empty()) return std::nullopt;
    auto it = std::find_if(idle_.rbegin(), idle_.rend(),
                           [&](const Idle& idle) { return idle.context == context; });
    const bool own = it != idle_.rend();
    if (!own) it = idle_.rbegin();
    Idle idle = std::move(*it);
    idle_.erase(std::next(it).base());
    if (own) return idle;
    // Moved under the lock, so that the other io_context cannot shut down meanwhile.
    // A connection that cannot be moved comes back closed.
    Idle moved{tcp::socket(executor), context, idle.since};
    boost::system::error_code ec;
    const tcp::endpoint local = idle.socket.local_endpoint(ec);
    if (ec) return moved;
    posix::UniqueFd fd(idle.socket.release(ec));
    if (ec) return moved;
    moved.socket.assign(local.protocol(), fd.get(), ec);
    if (!ec) fd.Release();
    return moved;
  }

  const std::size_t max_idle_;
  const Clock::duration max_idle_time_;
  mutable std::mutex mutex_;
  std::vector<Idle> idle_;                        // oldest first
  std::vector<asio::execution_context*> hooked_;  // contexts that will call Forget
};

namespace {

// Lives in each io_context that a pool keeps connections of, to close them before the
// io_context's reactor goes. Services shut down newest first, and this one is made
// after the sockets that put it there, so the reactor is still there.
class PoolHook final : public asio::execution_context::service {
 public:
  using key_type = PoolHook;
  static inline asio::execution_context::id id;

  explicit PoolHook(asio::execution_context& context) : service(context) {}

  void Add(std::weak_ptr<ConnectionPool::Shared> pool) {
    const std::lock_guard lock(mutex_);
    std::erase_if(pools_, [](const auto& p) { return p.expired(); });
    pools_.push_back(std::move(pool));
  }

 private:
  void shutdown() override {
    std::vector<std::weak_ptr<ConnectionPool::Shared>> pools;
    {
      const std::lock_guard lock(mutex_);
      pools.swap(pools_);
    }
    for (const auto& weak : pools) {
      if (const auto pool = weak.lock()) pool->Forget(context());
    }
  }

  std::mutex mutex_;
  std::vector<std::weak_ptr<ConnectionPool::Shared>> pools_;
};

}  // namespace

void ConnectionPool::Shared::Hook(asio::execution_context& context) {
  {
    const std::lock_guard lock(mutex_);
    if (std::find(hooked_.begin(), hooked_.end(), &context) != hooked_.end()) return;
    hooked_.push_back(&context);
  }
  // Outside the pool's lock: a shutting-down hook takes its own lock, then the pool's.
  asio::use_service<PoolHook>(context).Add(weak_from_this());
}

ConnectionPool::ConnectionPool(std::size_t max_idle, Clock::duration max_idle_time)
    : shared_(std::make_shared<Shared>(max_idle, max_idle_time)) {}

ConnectionPool::~ConnectionPool() = default;

std::optional<tcp::socket> ConnectionPool::TakeIdle(const asio::any_io_executor& executor) {
  return shared_->Take(executor);
}

void ConnectionPool::PutIdle(tcp::socket socket) { shared_->Put(std::move(socket)); }

std::size_t ConnectionPool::idle_count() const { return shared_->Count(); }

}  // namespace platform::http::detail
