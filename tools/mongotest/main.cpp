// mongotest: a MongoDB wire-protocol server in memory, for tests and local runs.
//
//   mongotest [--port N] [--bind ADDRESS] [--user NAME --password TEXT]
//             [--drop-missing-ok] [--threads N] [--exit-with-parent] [--file-limit N]
//             [--replset NAME]
//
// Once it listens it prints exactly one line to standard output and flushes it:
//   mongotest listening on ADDRESS:PORT
// Errors go to standard error. SIGINT and SIGTERM end it with status 0.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// GCC 12 sees a null dereference in Asio's executor comparison that cannot happen.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#pragma GCC diagnostic pop

#include <fmt/format.h>

#include "tools/mongotest/command/context.h"
#include "tools/mongotest/net/server.h"

namespace {

struct Arguments {
  std::string bind = "127.0.0.1";
  uint16_t port = 27017;
  unsigned threads = 0;  // 0: one per core, at most 8
  bool exit_with_parent = false;
  rlim_t file_limit = 0;  // 0: as many descriptors as the hard limit allows
  mongotest::ServerOptions options;
};

constexpr std::string_view kUsage =
    "usage: mongotest [--port N] [--bind ADDRESS] [--user NAME --password TEXT] "
    "[--drop-missing-ok] [--threads N] [--exit-with-parent] [--file-limit N] "
    "[--replset NAME]\n";

template <typename Number>
bool ParseNumber(std::string_view text, Number& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size();
}

std::optional<Arguments> ParseArguments(int argc, char** argv) {
  Arguments args;
  std::vector<std::string_view> words(argv + 1, argv + argc);
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    const bool has_value = i + 1 < words.size();
    if (word == "--drop-missing-ok") {
      args.options.drop_missing_ok = true;
      continue;
    }
    if (word == "--exit-with-parent") {
      args.exit_with_parent = true;
      continue;
    }
    if (!has_value) return std::nullopt;
    const std::string_view value = words[++i];
    if (word == "--port") {
      if (!ParseNumber(value, args.port)) return std::nullopt;
    } else if (word == "--bind") {
      args.bind = value;
    } else if (word == "--user") {
      args.options.user = value;
    } else if (word == "--password") {
      args.options.password = value;
    } else if (word == "--replset") {
      args.options.replica_set = value;
      if (args.options.replica_set.empty()) return std::nullopt;
    } else if (word == "--file-limit") {
      if (!ParseNumber(value, args.file_limit) || args.file_limit == 0) return std::nullopt;
    } else if (word == "--threads") {
      if (!ParseNumber(value, args.threads) || args.threads == 0) return std::nullopt;
    } else {
      return std::nullopt;
    }
  }
  if (args.options.user.empty() != args.options.password.empty()) return std::nullopt;
  return args;
}

// A pool of 4096 connections needs more descriptors than the usual soft limit; a
// fault test asks for fewer (`wanted`), to run the server out of them.
void SetDescriptorLimit(rlim_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  limit.rlim_cur = wanted == 0 ? limit.rlim_max : std::min(wanted, limit.rlim_max);
  setrlimit(RLIMIT_NOFILE, &limit);
}

// Stops `io` once the process that started this one is gone, so that a test binary
// that crashes leaves no server behind.
void WatchParent(boost::asio::steady_timer& timer, boost::asio::io_context& io, pid_t parent) {
  timer.expires_after(std::chrono::milliseconds(200));
  timer.async_wait([&timer, &io, parent](const boost::system::error_code& ec) {
    if (ec) return;
    if (getppid() != parent) {
      io.stop();
      return;
    }
    WatchParent(timer, io, parent);
  });
}

}  // namespace

// A failure the server cannot go on from (no threads, no memory) ends it with its
// reason on standard error, not through std::terminate.
int main(int argc, char** argv) try {
  const std::optional<Arguments> args = ParseArguments(argc, argv);
  if (!args) {
    std::fputs(kUsage.data(), stderr);
    return 2;
  }
  boost::system::error_code ec;
  const auto address = boost::asio::ip::make_address(args->bind, ec);
  if (ec) {
    std::fputs(
        fmt::format("mongotest: bad bind address {}: {}\n", args->bind, ec.message()).c_str(),
        stderr);
    return 2;
  }
  std::signal(SIGPIPE, SIG_IGN);
  SetDescriptorLimit(args->file_limit);

  mongotest::ServerContext context(args->options);
  boost::asio::io_context io;
  platform::Error error;
  mongotest::Server server(io, context, {address, args->port}, error);
  if (error) {
    std::fputs(fmt::format("mongotest: {}\n", error.message()).c_str(), stderr);
    return 1;
  }
  const std::string host = address.is_v6() ? fmt::format("[{}]", args->bind) : args->bind;
  const std::string me = fmt::format("{}:{}", host, server.port());
  if (!args->options.replica_set.empty()) context.JoinReplicaSet(me);
  server.Start();
  boost::asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&io](const boost::system::error_code&, int) { io.stop(); });
  boost::asio::steady_timer parent_watch(io);
  if (args->exit_with_parent) WatchParent(parent_watch, io, getppid());

  std::fputs(fmt::format("mongotest listening on {}\n", me).c_str(), stdout);
  std::fflush(stdout);

  const unsigned threads =
      args->threads != 0 ? args->threads : std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
  std::vector<std::jthread> workers;
  for (unsigned i = 1; i < threads; ++i) workers.emplace_back([&io] { io.run(); });
  io.run();
  workers.clear();  // joins
  return 0;
} catch (const std::exception& failure) {
  std::fputs(fmt::format("mongotest: {}\n", failure.what()).c_str(), stderr);
  return 1;
}
