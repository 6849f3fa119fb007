// BlockingPool: a bounded pool of threads, apart from the server's own, for calls
// that block (a database query), so that a slow call stalls only its own request.
//
//   asio::awaitable<void> List(http::Exchange& ex) {
//     std::vector<User> users = co_await http::RunBlocking([] { return MustList(); });
//     ...
//   }
//
// The awaiting coroutine resumes on its own executor with the call's result, or with
// the exception the call threw. At most `threads` calls run at once; the others wait
// in line. The pool's threads run under the scheduling policy SCHED_BATCH: waking one
// does not preempt the server's threads, so an event loop that shares a CPU with them
// finishes its round of ready connections first.
//
// Thread-safety: Run may be called from any thread. The call runs on a pool thread
// and must not touch the awaiting coroutine's state except through its captures,
// which stay valid until Run completes.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include <boost/asio/awaitable.hpp>

namespace platform::http {

namespace asio = boost::asio;

class BlockingPool {
 public:
  explicit BlockingPool(std::size_t threads);
  // Waits for the calls that are running and drops those that wait in line.
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  // Runs `call()` on a pool thread and completes with its result.
  template <typename Call>
  asio::awaitable<std::invoke_result_t<Call&>> Run(Call call) {
    using Result = std::invoke_result_t<Call&>;
    if constexpr (std::is_void_v<Result>) {
      co_await RunErased([&call] { call(); });
    } else {
      std::optional<Result> result;
      co_await RunErased([&call, &result] { result.emplace(call()); });
      co_return std::move(*result);
    }
  }

 private:
  asio::awaitable<void> RunErased(std::function<void()> call);

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process-wide pool that handlers share, made on first use: eight threads per CPU
// of the affinity mask, at most 32.
BlockingPool& DefaultBlockingPool();

// Runs `call()` on the process-wide pool.
template <typename Call>
asio::awaitable<std::invoke_result_t<Call&>> RunBlocking(Call call) {
  return DefaultBlockingPool().Run(std::move(call));
}

}  // namespace platform::http
