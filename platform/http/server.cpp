#include "platform/http/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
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
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/http/address.h"
#include "platform/http/connection.h"
#include "platform/http/duration.h"
#include "platform/log/log.h"

namespace platform::http {
namespace {

using asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

constexpr auto kKeepAlivePeriod = std::chrono::minutes(3);
constexpr auto kFirstPause = 5ms;
constexpr auto kLongestPause = 1s;
constexpr int kAcceptBurst = 256;  // connections taken from the backlog in one turn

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

void ConfigureAccepted(ConnectionSocket& socket) {
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  socket.set_option(asio::socket_base::keep_alive(true), ignored);
  const int seconds =
      static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(kKeepAlivePeriod).count());
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPIDLE, &seconds, sizeof seconds);
  ::setsockopt(socket.native_handle(), IPPROTO_TCP, TCP_KEEPINTVL, &seconds, sizeof seconds);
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

// The port of ":8080" or "host:8080": a number, or a service name.
struct SplitAddress {
  std::string host;
  std::string port;
};

SplitAddress Split(std::string_view address) {
  const auto colon = address.rfind(':');
  if (colon == std::string_view::npos) return {std::string(address), ""};
  std::string_view host = address.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return {std::string(host), std::string(address.substr(colon + 1))};
}

}  // namespace

struct Server::Impl {
  explicit Impl(const HandlerMaker& make_handler) : loops(MakeLoops()) {
    for (std::size_t i = 0; i < loops.size(); ++i) handlers.push_back(make_handler());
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

  // The index of the loop, and of its handler, that takes the next connection.
  std::size_t NextLoop() {
    const std::size_t loop = next_loop;
    next_loop = (next_loop + 1) % loops.size();
    return loop;
  }

  asio::awaitable<Error> AcceptLoop() {
    asio::steady_timer timer(acceptor.get_executor());
    std::chrono::milliseconds pause{0};
    for (;;) {
      const std::size_t loop = NextLoop();
      auto [ec, socket] =
          co_await acceptor.async_accept(*loops[loop], asio::as_tuple(asio::use_awaitable));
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
      Begin(std::move(socket), handlers[loop]);
      AcceptWaiting();
    }
  }

  void Begin(ConnectionSocket socket, const Handler& handler) {
    ConfigureAccepted(socket);
    auto executor = socket.get_executor();
    // The completion bound to the loop's own executor: the frame that co_spawn keeps for
    // the life of the connection then holds that 8-byte executor where it would hold a
    // polymorphic one of 56, which took it past an allocator size class.
    asio::co_spawn(executor, ServeConnection(std::move(socket), handler),
                   asio::bind_executor(executor, asio::detached));
  }

  // Takes the connections that already wait in the backlog at once. One accept per turn
  // of the first loop, which serves connections of its own between turns, let a burst
  // of clients wait seconds for their first answer. Any failure ends the burst; the
  // awaited accept then meets it again and answers it as usual.
  void AcceptWaiting() {
    for (int i = 0; i < kAcceptBurst; ++i) {
      error_code ec;
      const std::size_t loop = NextLoop();
      ConnectionSocket socket = acceptor.accept(*loops[loop], ec);
      if (ec) return;
      Begin(std::move(socket), handlers[loop]);
    }
  }

  // One per loop, in the loops' order. The handlers live longer than the io_contexts,
  // whose coroutines refer to them.
  std::vector<Handler> handlers;
  std::vector<std::unique_ptr<asio::io_context>> loops;
  std::size_t next_loop = 0;               // used by the accept loop alone
  tcp::acceptor acceptor{*loops.front()};  // after `loops`, which it uses
  std::string local;                       // the bound address, for the accept failures
};

Listening Listen(std::string_view address) {
  Listening out;
  const std::string prefix = "listen tcp " + std::string(address) + ": ";
  const SplitAddress split = Split(address);
  if (split.port.empty() && address.find(':') == std::string_view::npos) {
    out.error = Error(prefix + "missing port in address");
    return out;
  }

  std::uint16_t port = 0;
  const std::string& text = split.port;
  const auto parsed = std::from_chars(text.data(), text.data() + text.size(), port);
  const bool numeric =
      !text.empty() && parsed.ec == std::errc{} && parsed.ptr == text.data() + text.size();
  // A text that starts like a number must be one; a name is a service ("http").
  const bool looks_numeric =
      !text.empty() && (std::isdigit(static_cast<unsigned char>(text.front())) != 0 ||
                        text.front() == '-' || text.front() == '+');
  if (!numeric && looks_numeric) {
    out.error = Error(prefix + "invalid port " + text);
    return out;
  }

  // The socket is made on a loop of its own and handed to the server's loops as a bare
  // descriptor when it is served.
  asio::io_context context(1);
  std::vector<tcp::endpoint> endpoints;
  if (!numeric || !split.host.empty()) {
    // A host name, or a service name for the port: ask the resolver.
    error_code ec;
    tcp::resolver resolver(context);
    const auto results =
        resolver.resolve(split.host.empty() ? std::string() : split.host,
                         text.empty() ? std::string("0") : text, tcp::resolver::passive, ec);
    if (ec) {
      out.error = Error(prefix + "lookup " + (split.host.empty() ? text : split.host) + ": " +
                        ec.message());
      return out;
    }
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    if (split.host.empty() && !endpoints.empty()) {
      port = endpoints.front().port();
      endpoints.clear();
    }
  }
  if (endpoints.empty()) {
    // Every interface: one IPv6 socket that takes IPv4 as well, or IPv4 alone on a
    // machine without IPv6.
    endpoints.emplace_back(asio::ip::address_v6::any(), port);
    endpoints.emplace_back(asio::ip::address_v4::any(), port);
  }

  tcp::acceptor acceptor(context);
  error_code ec;
  for (const tcp::endpoint& endpoint : endpoints) {
    error_code open_ec;
    acceptor.open(endpoint.protocol(), open_ec);
    if (open_ec) {
      ec = open_ec;
      continue;  // no such address family here: try the next
    }
    if (endpoint.address().is_v6() && endpoint.address().is_unspecified()) {
      acceptor.set_option(asio::ip::v6_only(false), ec);
    }
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (ec) {
      out.error = Error(prefix + "bind: " + ec.message());
      return out;
    }
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      out.error = Error(prefix + "listen: " + ec.message());
      return out;
    }
    const tcp::endpoint local = acceptor.local_endpoint(ec);
    Listener& listener = out.listener;
    listener.v6_ = endpoint.protocol() == tcp::v6();
    listener.port_ = local.port();
    listener.local_ = HostPort(local);
    listener.fd_ = posix::UniqueFd(acceptor.release(ec));
    if (ec) {
      out.listener = Listener();
      out.error = Error(prefix + "listen: " + ec.message());
    }
    return out;
  }
  out.error = Error(prefix + "socket: " + ec.message());
  return out;
}

Server::Server(Handler handler)
    : Server(HandlerMaker([shared = std::move(handler)] { return shared; })) {}

Server::Server(const HandlerMaker& make_handler) : impl_(std::make_unique<Impl>(make_handler)) {}

Server::~Server() = default;

Error Server::Serve(Listener listener) {
  if (!listener.listening()) return Error("http: Serve without a listener");
  impl_->local = listener.local_;
  error_code ec;
  impl_->acceptor.assign(listener.v6_ ? tcp::v6() : tcp::v4(), listener.fd_.get(), ec);
  if (ec) return Error("accept tcp " + impl_->local + ": " + ec.message());
  listener.fd_.Release();                  // the acceptor owns it now
  impl_->acceptor.non_blocking(true, ec);  // the accept loop's bursts never wait
  if (ec) return Error("accept tcp " + impl_->local + ": " + ec.message());

  Error result;
  asio::co_spawn(
      *impl_->loops.front(), impl_->AcceptLoop(),
      [this, &result](const std::exception_ptr& failure, Error error) {
        result = failure ? Error("accept tcp " + impl_->local + ": " + DescribeFailure(failure))
                         : std::move(error);
        for (const auto& loop : impl_->loops) loop->stop();
      });
  // Every loop keeps running while it has no connection to serve.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
  for (const auto& loop : impl_->loops) busy.push_back(asio::make_work_guard(*loop));
  std::vector<std::jthread> threads;
  for (std::size_t i = 1; i < impl_->loops.size(); ++i) {
    threads.emplace_back([loop = impl_->loops[i].get()] { loop->run(); });
  }
  impl_->loops.front()->run();
  threads.clear();
  return result;
}

Error Serve(Listener listener, Handler handler) {
  Server server(std::move(handler));
  return server.Serve(std::move(listener));
}

Error ListenAndServe(std::string_view address, Handler handler) {
  return ListenAndServe(address, HandlerMaker([shared = std::move(handler)] { return shared; }));
}

Error ListenAndServe(std::string_view address, const HandlerMaker& make_handler) {
  Listening taken = Listen(address);
  if (taken.error) return taken.error;
  Server server(make_handler);
  return server.Serve(std::move(taken.listener));
}

}  // namespace platform::http
