#include "platform/blocking/blocking.h"

#include <sched.h>

#include <algorithm>
#include <exception>
#include <thread>
#include <utility>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace platform::http {
namespace {

// The CPUs this process may run on (its affinity mask), at least one.
std::size_t UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<std::size_t>(std::max(1, CPU_COUNT(&set)));
  }
  return 1;
}

// A pool thread is batch work for the scheduler: waking one (a call posted, a database
// answer arriving) does not preempt the server's event loop on the same CPU, which
// goes on through the connections that are ready and hands its calls over in a row.
// Where the policy cannot be had the thread runs as it is.
void RunAsBatchWork() {
  const sched_param normal{};
  (void)::sched_setscheduler(0, SCHED_BATCH, &normal);
}

}  // namespace

struct BlockingPool::Impl {
  explicit Impl(std::size_t count) : calls(static_cast<int>(count)), work(calls.get_executor()) {
    threads.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
      threads.emplace_back([this] {
        RunAsBatchWork();
        calls.run();
      });
    }
  }
  ~Impl() {
    // The calls that run finish; those in line are dropped with the context.
    calls.stop();
    threads.clear();
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  asio::io_context calls;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::jthread> threads;
};

BlockingPool::BlockingPool(std::size_t threads)
    : impl_(std::make_unique<Impl>(threads == 0 ? 1 : threads)) {}

BlockingPool::~BlockingPool() = default;

asio::awaitable<void> BlockingPool::RunErased(std::function<void()> call) {
  // One post to the pool wakes one of its threads; the completion is posted back to
  // the awaiting coroutine's executor. The coroutine keeps `call` and `failure` alive
  // until it resumes; the work guard keeps its executor running meanwhile.
  std::exception_ptr failure;
  co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [this, &call, &failure](auto resume) {
        auto home = asio::make_work_guard(asio::get_associated_executor(resume));
        asio::post(impl_->calls,
                   [&call, &failure, resume = std::move(resume), home = std::move(home)]() mutable {
                     try {
                       call();
                     } catch (...) {
                       failure = std::current_exception();
                     }
                     auto executor = home.get_executor();
                     asio::post(executor, std::move(resume));
                   });
      },
      asio::use_awaitable);
  if (failure) std::rethrow_exception(failure);
}

BlockingPool& DefaultBlockingPool() {
  // Eight threads per usable CPU: a call spends most of its time waiting on the
  // database, so the CPUs stay busy while some threads wait, and no more threads
  // exist than the process can keep busy.
  static BlockingPool pool(std::min<std::size_t>(32, 8 * UsableCpus()));
  return pool;
}

}  // namespace platform::http
