#include "platform/http/blocking.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace platform::http {

struct BlockingPool::Impl {
  explicit Impl(std::size_t threads) : pool(threads) {}
  asio::thread_pool pool;
};

BlockingPool::BlockingPool(std::size_t threads)
    : impl_(std::make_unique<Impl>(threads == 0 ? 1 : threads)) {}

BlockingPool::~BlockingPool() {
  impl_->pool.stop();
  impl_->pool.join();
}

asio::awaitable<void> BlockingPool::RunErased(std::function<void()> call) {
  // The awaiting coroutine keeps `call` alive until the pool thread is done with it;
  // co_spawn brings the completion, or the exception, back to that coroutine's executor.
  co_await asio::co_spawn(
      impl_->pool,
      [&call]() -> asio::awaitable<void> {
        call();
        co_return;
      },
      asio::use_awaitable);
}

BlockingPool& DefaultBlockingPool() {
  static BlockingPool pool(32);
  return pool;
}

}  // namespace platform::http
