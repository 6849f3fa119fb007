// What the tests of the product binary share: a working directory with a small
// "public" directory and a database for the binary to connect to, the binary's start,
// and the messages of its decorated lines.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"
#include "tools/mongotest/fixture/test_server.h"

namespace start_test {

// A temporary working directory holding public/index.html, removed at the end, and a
// test database server that lives as long.
class WorkingDirectory {
 public:
  WorkingDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "start-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = std::filesystem::canonical(pattern);
    std::filesystem::create_directory(path_ / "public");
    std::ofstream(path_ / "public" / "index.html") << "<!doctype html><title>app</title>\n";
  }
  ~WorkingDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  WorkingDirectory(const WorkingDirectory&) = delete;
  WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  [[nodiscard]] const std::filesystem::path& path() const { return path_; }
  // The DBHOST of the binary: the test database server's "127.0.0.1:PORT".
  [[nodiscard]] const std::string& db_host() const { return database_.host(); }

 private:
  std::filesystem::path path_;
  mongotest::TestServer database_;
};

// The product binary started in `dir` with `env` on top of the test's environment;
// DEVMODE and PORT are removed and DBHOST names the test database unless `env` names
// them.
inline std::unique_ptr<testing_support::Process> StartServer(
    const WorkingDirectory& dir, std::map<std::string, std::optional<std::string>> env,
    std::optional<unsigned long> open_files_limit = std::nullopt) {
  env.try_emplace("DEVMODE", std::nullopt);
  env.try_emplace("PORT", std::nullopt);
  env.try_emplace("DBHOST", dir.db_host());
  return std::make_unique<testing_support::Process>(testing_support::ProcessOptions{
      .program = SERVER_BINARY,
      .env = std::move(env),
      .working_directory = dir.path().string(),
      .open_files_limit = open_files_limit,
  });
}

// The message of a decorated log line: the text after "]: ".
inline std::string Message(const std::string& line) {
  const auto at = line.find("\x1b[0m]: ");
  return at == std::string::npos ? line : line.substr(at + 7);
}

inline std::vector<std::string> Messages(testing_support::Process& process) {
  std::vector<std::string> out;
  for (const std::string& line : process.StdoutLines()) out.push_back(Message(line));
  return out;
}

// Waits until `port` on 127.0.0.1 takes connections: the process logs its port just
// before it listens.
inline bool WaitUntilListening(int port) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(fd);
    if (connected) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// A TCP socket bound to `port` on every interface (IPv6 and IPv4), or -1. The caller
// closes it.
inline int BindEveryInterface(int port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int off = 0;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_any;
  addr.sin6_port = htons(static_cast<std::uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// True when nothing on this machine listens on `port` (every interface, both
// families), as far as a bind can tell.
inline bool PortIsFree(int port) {
  const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;  // no IPv6 at all: nothing to tell
  ::close(fd);
  const int bound = BindEveryInterface(port);
  if (bound < 0) return false;
  ::close(bound);
  return true;
}

}  // namespace start_test
