#include "platform/http/server.h"

#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <optional>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/http/address.h"
#include "platform/http/client_socket.h"
#include "platform/http/connection.h"
#include "platform/http/duration.h"
#include "platform/log/log.h"

namespace platform::http {
namespace {

using asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

constexpr auto kFirstPause = 5ms;
constexpr auto kLongestPause = 1s;
constexpr auto kDrainTime = 10s;           // the longest a stop waits for answers in progress
constexpr std::size_t kAcceptBurst = 128;  // clients taken before the thread's other work

// Failures of accept that pass once the process or the kernel has room again.
bool IsTemporary(const error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case ECONNRESET:
    case EINTR:
    case EAGAIN:
    case EPROTO:
      return true;
    default:
      return false;
  }
}

std::string DescribeFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

// One client of the listening socket `listening`, which is non-blocking: its socket,
// non-blocking and close-on-exec from the start, and its address, which then needs no
// call of its own; or the failure, would_block when none waits.
struct Accepted {
  posix::UniqueFd fd;
  tcp::endpoint peer;
  error_code ec;
};

Accepted AcceptNow(int listening) {
  Accepted out;
  for (;;) {
    auto size = static_cast<socklen_t>(out.peer.capacity());
    const int fd = ::accept4(listening, out.peer.data(), &size, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      out.fd = posix::UniqueFd(fd);
      out.peer.resize(size);
      return out;
    }
    if (errno != EINTR) {
      out.ec = error_code(errno, boost::system::system_category());
      return out;
    }
  }
}

// The CPUs this process may run on: its affinity mask, which taskset or a container's
// cpuset may narrow below the online CPUs. Loops beyond that only take turns on the
// same CPUs, each turn a context switch and an epoll_wait, and a connection whose loop
// waits for its turn waits with it.
unsigned UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
  }
  return std::max(1U, std::thread::hardware_concurrency());
}

}  // namespace

struct Server::Impl {
  Impl(const HandlerMaker& make_handler, LoopSettings settings) : loops(MakeLoops()) {
    for (std::size_t i = 0; i < loops.size(); ++i) {
      contexts.push_back(std::make_unique<LoopContext>(settings, [this] { OneDrained(); }));
      handlers.push_back(make_handler());
    }
  }

  // One io_context per thread, each told it runs on one thread, so that the threads
  // share no queue and no lock; connections are dealt out in turn.
  static std::vector<std::unique_ptr<asio::io_context>> MakeLoops() {
    const unsigned threads = UsableCpus();
    std::vector<std::unique_ptr<asio::io_context>> out;
    for (unsigned i = 0; i < threads; ++i) {
      out.push_back(std::make_unique<asio::io_context>(1));
      // A socket object makes the loop's reactor (its epoll, event and timer
      // descriptors) now, not at the first accept, which may find no descriptor left.
      const tcp::socket warm_up(*out.back());
    }
    return out;
  }

  std::size_t NextLoop() {
    const std::size_t loop = next_loop;
    next_loop = (next_loop + 1) % loops.size();
    return loop;
  }

  asio::awaitable<Error> AcceptLoop() {
    asio::steady_timer timer(acceptor.get_executor());
    std::chrono::milliseconds pause{0};
    std::size_t taken_in_turn = 0;
    for (;;) {
      Accepted next = AcceptNow(acceptor.native_handle());
      const error_code& ec = next.ec;
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        taken_in_turn = 0;
        // None waits; the wait starts only once accept has found none, which re-arms
        // the listening socket's readiness.
        const auto [wait_ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read,
                                                            asio::as_tuple(asio::use_awaitable));
        if (wait_ec) co_return Error("accept tcp " + local + ": " + wait_ec.message());
        continue;
      }
      if (ec) {
        if (!IsTemporary(ec)) co_return Error("accept tcp " + local + ": " + ec.message());
        pause = pause == 0ms ? kFirstPause
                             : std::min<std::chrono::milliseconds>(pause * 2, kLongestPause);
        platform::log::printf("http: Accept error: accept tcp {}: {}; retrying in {}", local,
                              ec.message(), FormatDuration(pause));
        timer.expires_after(pause);
        co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
        continue;
      }
      pause = 0ms;
      const std::size_t loop = NextLoop();
      Begin(ClientSocket(*loops[loop], std::move(next.fd), next.peer.protocol()), next.peer,
            handlers[loop], *contexts[loop]);
      // Clients that arrive together are taken together: one a turn of this thread,
      // whose turn serves all its ready connections, kept a thousand that connected at
      // once waiting half a second. After a burst the thread's other ready work goes
      // first, so that a stream of new clients does not hold up the connections.
      if (++taken_in_turn < kAcceptBurst) continue;
      taken_in_turn = 0;
      co_await asio::post(acceptor.get_executor(), asio::use_awaitable);
    }
  }

  void Begin(ClientSocket socket, const tcp::endpoint& peer, const Handler& handler,
             LoopContext& context) {
    auto executor = socket.get_executor();
    // The completion bound to the loop's own executor: the frame that co_spawn keeps for
    // the life of the connection then holds that small executor, not a polymorphic one.
    asio::co_spawn(executor, ServeConnection(std::move(socket), peer, handler, context),
                   asio::bind_executor(executor, asio::detached));
  }

  // On SIGTERM or SIGINT: refuse new connections, end the idle ones, let the others
  // finish their answers; on the next signal, or after the drain time, end at once.
  void WaitForSignal() {
    signals->async_wait([this](const error_code& ec, int signal) {
      if (ec) return;
      if (stop_signal != 0) return EndServing("a second signal");
      BeginStop(signal);
      WaitForSignal();
    });
  }

  void BeginStop(int signal) {
    stop_signal = signal;
    platform::log::printf(
        "http: stopping on {}: new connections are refused, answers in progress finish "
        "(at most {})",
        signal == SIGINT ? "SIGINT" : "SIGTERM", FormatDuration(kDrainTime));
    error_code ignored;
    acceptor.close(ignored);
    for (std::size_t i = 0; i < loops.size(); ++i) {
      asio::post(*loops[i], [context = contexts[i].get()] { context->BeginStop(); });
    }
    drain_timer.expires_after(kDrainTime);
    drain_timer.async_wait([this](const error_code& ec) {
      if (!ec) EndServing("the drain time");
    });
  }

  // Any loop's thread, once a stop has begun and the loop has no connection left.
  void OneDrained() {
    if (drained.fetch_add(1) + 1 == loops.size()) EndServing({});
  }

  // Any thread; the first call decides how serving ended.
  void EndServing(std::string_view cut_by) {
    if (ended.exchange(true)) return;
    if (!cut_by.empty()) cut_short = cut_by;
    for (const auto& loop : loops) loop->stop();
  }

  // The contexts outlive the loops, whose connections leave them as they go.
  std::vector<std::unique_ptr<LoopContext>> contexts;
  // One per loop, in the loops' order. The handlers live longer than the io_contexts,
  // whose coroutines refer to them.
  std::vector<Handler> handlers;
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::size_t next_loop = 0;               // used by the accept loop alone
  tcp::acceptor acceptor{*loops.front()};  // after `loops`, which it uses
  std::string local;                       // the bound address, for the accept failures
  // The stop: on the first loop, as the accept loop. The signals are taken only once
  // the server serves, so that a server made and not served leaves them alone.
  std::optional<asio::signal_set> signals;
  asio::steady_timer drain_timer{*loops.front()};
  int stop_signal = 0;
  std::atomic<std::size_t> drained{0};
  std::atomic<bool> ended{false};
  std::string_view cut_short;  // what ended the drain early; written before the loops stop
};

Server::Server(Handler handler, LoopSettings settings)
    : Server(HandlerMaker([shared = std::move(handler)] { return shared; }), settings) {}

Server::Server(const HandlerMaker& make_handler, LoopSettings settings)
    : impl_(std::make_unique<Impl>(make_handler, settings)) {}

Server::~Server() = default;

Error Server::Serve(Listener listener) {
  if (!listener.listening()) return Error("http: Serve without a listener");
  impl_->local = listener.local_;
  error_code ec;
  impl_->acceptor.assign(listener.v6_ ? tcp::v6() : tcp::v4(), listener.fd_.get(), ec);
  if (ec) return Error("accept tcp " + impl_->local + ": " + ec.message());
  listener.fd_.Release();  // the acceptor owns it now
  // Accepts are tried at once, and wait only when none is waiting.
  impl_->acceptor.non_blocking(true, ec);
  if (ec) return Error("accept tcp " + impl_->local + ": " + ec.message());

  Error result;
  asio::co_spawn(
      *impl_->loops.front(), impl_->AcceptLoop(),
      [this, &result](const std::exception_ptr& failure, Error error) {
        if (impl_->stop_signal != 0) return;  // the stop closed the acceptor
        result = failure ? Error("accept tcp " + impl_->local + ": " + DescribeFailure(failure))
                         : std::move(error);
        impl_->EndServing({});
      });
  impl_->signals.emplace(*impl_->loops.front(), SIGTERM, SIGINT);
  impl_->WaitForSignal();
  // Every loop keeps running while it has no connection to serve.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
  for (const auto& loop : impl_->loops) busy.push_back(asio::make_work_guard(*loop));
  std::vector<std::jthread> threads;
  for (std::size_t i = 1; i < impl_->loops.size(); ++i) {
    threads.emplace_back([loop = impl_->loops[i].get()] { loop->run(); });
  }
  impl_->loops.front()->run();
  threads.clear();
  if (const int signal = impl_->stop_signal) {
    std::uint64_t finished = 0;
    for (const auto& context : impl_->contexts) finished += context->finished();
    platform::log::printf("http: stopped: {} answers finished{}{}", finished,
                          impl_->cut_short.empty() ? "" : "; the rest cut short by ",
                          impl_->cut_short);
    // The process ends as the signal would have ended it, with the status that its
    // parent expects of it (143, 130).
    std::signal(signal, SIG_DFL);
    std::raise(signal);
  }
  return result;
}

Error Serve(Listener listener, Handler handler, LoopSettings settings) {
  return Serve(std::move(listener), HandlerMaker([shared = std::move(handler)] { return shared; }),
               settings);
}

Error Serve(Listener listener, const HandlerMaker& make_handler, LoopSettings settings) {
  Server server(make_handler, settings);
  return server.Serve(std::move(listener));
}

Error ListenAndServe(std::string_view address, Handler handler) {
  return ListenAndServe(address, HandlerMaker([shared = std::move(handler)] { return shared; }));
}

Error ListenAndServe(std::string_view address, const HandlerMaker& make_handler) {
  Listening taken = Listen(address);
  if (taken.error) return taken.error;
  return Serve(std::move(taken.listener), make_handler);
}

}  // namespace platform::http
