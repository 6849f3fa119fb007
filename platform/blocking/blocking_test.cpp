/*
 * Runs coroutines on an io_context driven by the test's own thread, which stands for the server's
 * event loop, and checks where and how the calls they hand to the pool run. RunOnIo serves the
 * tests that follow one coroutine at a time; those that need several at once spawn them all before
 * they run the context themselves. Calls that wait on other work give up after 20 seconds, so a
 * pool that misbehaves fails the test instead of hanging it.
 */
#include "platform/blocking/blocking.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

namespace platform::http {
namespace {

using namespace std::chrono_literals;

template <typename T>
T RunOnIo(asio::io_context& io, asio::awaitable<T> work) {
  // Spawning only queues the coroutine; nothing of it runs before io.run().
  auto done = asio::co_spawn(io, std::move(work), asio::use_future);
  io.run();
  // run() leaves the context stopped once it is out of work. Without restart() a second RunOnIo on
  // the same context would return from run() at once and then wait in get() for a result nobody
  // produces.
  io.restart();
  // Rethrows what the coroutine threw, which the exception tests rely on.
  return done.get();
}

TEST(BlockingPool, BringsBackTheResultOnTheAwaitingThread) {
  BlockingPool pool(2);
  asio::io_context io;
  const auto io_thread = std::this_thread::get_id();
  std::thread::id call_thread;
  std::thread::id resumed_on;
  const int result = RunOnIo(io, [&]() -> asio::awaitable<int> {
    const int value = co_await pool.Run([&] {
      call_thread = std::this_thread::get_id();
      return 42;
    });
    resumed_on = std::this_thread::get_id();
    co_return value;
  }());
  EXPECT_EQ(result, 42);
  EXPECT_NE(call_thread, io_thread) << "the call ran on the awaiting thread";
  EXPECT_EQ(resumed_on, io_thread);
}

TEST(BlockingPool, CallsRunAsBatchWorkAndTheAwaitingThreadKeepsItsPolicy) {
  BlockingPool pool(2);
  asio::io_context io;
  const int awaiting_policy = ::sched_getscheduler(0);
  // A pid of 0 asks about the calling thread, so this reads the pool thread's policy.
  const int call_policy = RunOnIo(io, pool.Run([] { return ::sched_getscheduler(0); }));
  EXPECT_EQ(call_policy, SCHED_BATCH);
  EXPECT_EQ(::sched_getscheduler(0), awaiting_policy);
}

TEST(BlockingPool, CarriesTheCallsExceptionBack) {
  BlockingPool pool(1);
  asio::io_context io;
  const std::string what = RunOnIo(io, [&]() -> asio::awaitable<std::string> {
    try {
      // The explicit int sends the call through Run's branch for results; a lambda that only
      // throws would be deduced as void.
      co_await pool.Run([]() -> int { throw std::runtime_error("database gone"); });
    } catch (const std::runtime_error& e) {
      co_return e.what();
    }
    co_return "no exception";
  }());
  EXPECT_EQ(what, "database gone");

  // A void call's exception too, and the pool works on afterwards.
  EXPECT_THROW(RunOnIo(io, pool.Run([] { throw std::logic_error("x"); })), std::logic_error);
  // The pool has a single thread, so this call runs on the one that met both exceptions.
  EXPECT_EQ(RunOnIo(io, pool.Run([] { return std::string("after"); })), "after");
}

TEST(BlockingPool, AWaitingCallDoesNotHoldTheServersThread) {
  BlockingPool pool(1);
  asio::io_context io;  // run by this thread alone
  std::promise<void> go;
  std::future<void> gone = go.get_future();
  auto waiter = asio::co_spawn(
      io,
      [&]() -> asio::awaitable<bool> {
        // If awaiting held the io thread, the promise would not be set, the wait would time out
        // and the result would be false.
        co_return co_await pool.Run(
            [&] { return gone.wait_for(20s) == std::future_status::ready; });
      },
      asio::use_future);
  // Can only run while the first coroutine awaits, if the io thread is free.
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        go.set_value();
        co_return;
      },
      asio::detached);
  io.run();
  EXPECT_TRUE(waiter.get()) << "the blocking call held the io_context's only thread";
}

TEST(BlockingPool, RunsNoMoreCallsAtOnceThanItHasThreads) {
  constexpr int kThreads = 3;
  constexpr int kCalls = 12;
  BlockingPool pool(kThreads);
  asio::io_context io;

  std::mutex mutex;
  std::condition_variable changed;
  int active = 0;
  int finished = 0;
  int most = 0;
  bool stalled = false;
  auto call = [&] {
    std::unique_lock lock(mutex);
    // Counted under the lock before the wait, so the peak includes a call that arrives while
    // others hold on.
    most = std::max(most, ++active);
    changed.notify_all();
    // Hold on until the pool is full (or no more calls can come), so that a pool
    // that runs too many at once shows it.
    if (!changed.wait_for(lock, 20s, [&] {
          // The second condition frees the last calls, which may be too few to fill the pool: with
          // 10 finished and 2 active the sum is 12, so they go on although only 2 of 3 threads are
          // busy.
          return active >= kThreads || active + finished == kCalls || active > kThreads;
        })) {
      stalled = true;
    }
    --active;
    ++finished;
    changed.notify_all();
  };
  std::vector<std::future<void>> done;
  done.reserve(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    // Each coroutine holds its own copy of the lambda, but the captures are references, so the
    // copies share one set of counters.
    done.push_back(asio::co_spawn(io, pool.Run(call), asio::use_future));
  }
  io.run();
  for (auto& d : done) d.get();
  EXPECT_FALSE(stalled) << "the pool never filled up";
  EXPECT_EQ(most, kThreads);
  EXPECT_EQ(finished, kCalls);
}

}  // namespace
}  // namespace platform::http
