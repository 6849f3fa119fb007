#include "platform/http/proxy/detail/connection_pool.h"

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <shared_mutex>
#include <utility>
#include <vector>

#include <boost/asio/execution_context.hpp>

#include "platform/posix/unique_fd.h"

namespace platform::http::proxy::detail {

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

// The most room an idle connection's buffer keeps: enough for the header of an answer
// and a small body, as the reads of an answer's header ask for.
constexpr std::size_t kKeptBufferRoom = 16 * 1024;

}  // namespace

class ConnectionPool::Shared : public std::enable_shared_from_this<Shared> {
 public:
  Shared(std::size_t max_idle, Clock::duration max_idle_time)
      : max_idle_(max_idle), max_idle_time_(max_idle_time) {}

  std::optional<KeptConnection> Take(const asio::any_io_executor& executor) {
    asio::execution_context* const context = ContextOf(executor);
    while (true) {
      std::optional<Idle> idle = PopOwn(context);
      if (!idle) idle = PopOther(executor, context);
      if (!idle) return std::nullopt;
      // The checks run outside the locks; a stale connection closes with `idle`.
      if (!idle->connection.socket.is_open() || Clock::now() - idle->since > max_idle_time_ ||
          !StillIdle(idle->connection.socket.native_handle())) {
        continue;
      }
      return std::move(idle->connection);
    }
  }

  void Put(KeptConnection connection) {
    if (!connection.socket.is_open()) return;
    if (connection.input.capacity() > kKeptBufferRoom) connection.input = {};
    connection.input.clear();
    asio::execution_context* const context = ContextOf(connection.socket.get_executor());
    if (count_.fetch_add(1) >= max_idle_) {
      count_.fetch_sub(1);
      return;  // `connection` closes it
    }
    while (true) {
      {
        const std::shared_lock shelves_lock(shelves_mutex_);
        if (Shelf* shelf = ShelfOf(context)) {
          const std::lock_guard lock(shelf->mutex);
          shelf->idle.push_back(Idle{std::move(connection), Clock::now()});
          return;
        }
      }
      AddShelf(*context);
    }
  }

  std::size_t Count() const { return count_.load(); }

  // Called as `context` shuts down, while its reactor still runs: its connections go.
  void Forget(asio::execution_context& context) {
    std::unique_ptr<Shelf> dropped;  // closed after the lock is let go
    const std::lock_guard shelves_lock(shelves_mutex_);
    const auto it = std::find_if(shelves_.begin(), shelves_.end(),
                                 [&](const auto& shelf) { return shelf->context == &context; });
    if (it == shelves_.end()) return;
    dropped = std::move(*it);
    shelves_.erase(it);
    count_.fetch_sub(dropped->idle.size());
  }

 private:
  struct Idle {
    KeptConnection connection;
    Clock::time_point since;
  };

  // The idle connections of one io_context, registered with its reactor. Its own thread
  // puts and takes them, so the shelf's lock is seldom contended, where one lock for the
  // whole pool made the threads wait on each other under load.
  struct Shelf {
    explicit Shelf(asio::execution_context& c) : context(&c) {}
    asio::execution_context* const context;
    std::mutex mutex;
    std::vector<Idle> idle;  // oldest first
  };

  // Needs `shelves_mutex_`, shared or not.
  Shelf* ShelfOf(const asio::execution_context* context) const {
    for (const auto& shelf : shelves_) {
      if (shelf->context == context) return shelf.get();
    }
    return nullptr;
  }

  std::optional<Idle> PopOwn(const asio::execution_context* context) {
    const std::shared_lock shelves_lock(shelves_mutex_);
    Shelf* shelf = ShelfOf(context);
    if (shelf == nullptr) return std::nullopt;
    return PopFrom(*shelf);
  }

  // The most recent idle connection of another io_context, moved over to `executor`.
  std::optional<Idle> PopOther(const asio::any_io_executor& executor,
                               const asio::execution_context* context) {
    if (count_.load() == 0) return std::nullopt;
    // The shared lock is held while the connection moves, so that its io_context
    // cannot shut down meanwhile.
    const std::shared_lock shelves_lock(shelves_mutex_);
    for (const auto& shelf : shelves_) {
      if (shelf->context == context) continue;
      std::optional<Idle> idle = PopFrom(*shelf);
      if (!idle) continue;
      // A connection that cannot be moved comes back closed.
      Idle moved{{tcp::socket(executor), std::move(idle->connection.input)}, idle->since};
      tcp::socket& from = idle->connection.socket;
      boost::system::error_code ec;
      const tcp::endpoint local = from.local_endpoint(ec);
      if (ec) return moved;
      posix::UniqueFd fd(from.release(ec));
      if (ec) return moved;
      moved.connection.socket.assign(local.protocol(), fd.get(), ec);
      if (!ec) fd.Release();
      return moved;
    }
    return std::nullopt;
  }

  std::optional<Idle> PopFrom(Shelf& shelf) {
    const std::lock_guard lock(shelf.mutex);
    if (shelf.idle.empty()) return std::nullopt;
    Idle idle = std::move(shelf.idle.back());
    shelf.idle.pop_back();
    count_.fetch_sub(1);
    return idle;
  }

  void AddShelf(asio::execution_context& context);

  const std::size_t max_idle_;
  const Clock::duration max_idle_time_;
  std::atomic<std::size_t> count_{0};  // idle connections on all shelves
  mutable std::shared_mutex shelves_mutex_;
  std::vector<std::unique_ptr<Shelf>> shelves_;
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

void ConnectionPool::Shared::AddShelf(asio::execution_context& context) {
  {
    const std::lock_guard shelves_lock(shelves_mutex_);
    if (ShelfOf(&context) != nullptr) return;
    shelves_.push_back(std::make_unique<Shelf>(context));
  }
  // Outside the pool's lock: a shutting-down hook takes its own lock, then the pool's.
  asio::use_service<PoolHook>(context).Add(weak_from_this());
}

ConnectionPool::ConnectionPool(std::size_t max_idle, Clock::duration max_idle_time)
    : shared_(std::make_shared<Shared>(max_idle, max_idle_time)) {}

ConnectionPool::~ConnectionPool() = default;

std::optional<KeptConnection> ConnectionPool::TakeIdle(const asio::any_io_executor& executor) {
  return shared_->Take(executor);
}

void ConnectionPool::PutIdle(KeptConnection connection) { shared_->Put(std::move(connection)); }

std::size_t ConnectionPool::idle_count() const { return shared_->Count(); }

}  // namespace platform::http::proxy::detail
