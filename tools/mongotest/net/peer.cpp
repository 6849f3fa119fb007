/*
 * Runs one command on another server and waits for the answer, blocking the caller while poll
 * drives a non-blocking socket. RunOnPeer parses the host, connects, sends one framed message,
 * then reads a header and after it the body whose size the header gives. A single deadline, fixed
 * on entry, is handed to each waiting step, so the whole exchange shares one time budget. Failures
 * travel back as platform::Error values, an empty one meaning success.
 */
#include "tools/mongotest/net/peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "platform/posix/unique_fd.h"
#include "tools/mongotest/wire/message.h"

namespace mongotest {
namespace {

using Clock = std::chrono::steady_clock;

// Splits at the last colon, since an IPv6 address has colons of its own: "[::1]:40123" gives port
// 40123 and "[::1]", which loses its brackets to become "::1". No name lookup is done, so
// "localhost:40123" fails.
platform::Error ParseHost(const std::string& host, sockaddr_storage& out, socklen_t& length) {
  const std::size_t colon = host.rfind(':');
  uint16_t port = 0;
  if (colon == std::string::npos ||
      std::from_chars(host.data() + colon + 1, host.data() + host.size(), port).ec != std::errc()) {
    return platform::Error("no port in " + host);
  }
  std::string address = host.substr(0, colon);
  if (address.size() > 2 && address.front() == '[' && address.back() == ']') {
    address = address.substr(1, address.size() - 2);
  }
  out = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&out);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&out);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof(sockaddr_in);
    return {};
  }
  if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof(sockaddr_in6);
    return {};
  }
  return platform::Error("not a numeric address: " + host);
}

// Waits for `events` on `fd` until `deadline`.
bool WaitFor(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    // The cast drops fractions of a millisecond, so with 0.4 ms left the wait already counts as
    // expired. A negative value must not reach poll, which would then wait without limit.
    if (left <= 0) return false;
    pollfd wait{fd, events, 0};
    const int ready = poll(&wait, 1, static_cast<int>(left));
    if (ready > 0) return true;
    // A signal only restarts the loop, with the time left worked out afresh.
    if (ready < 0 && errno != EINTR) return false;
  }
}

platform::Error SendAll(int fd, const std::vector<uint8_t>& bytes, Clock::time_point deadline) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    if (!WaitFor(fd, POLLOUT, deadline)) return platform::Error("send timed out");
    // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; without it SIGPIPE
    // would by default end the process. A short send is normal, and the loop goes on from the
    // first unsent byte.
    const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) return platform::Error(std::string("send: ") + std::strerror(errno));
    sent += static_cast<std::size_t>(n);
  }
  return {};
}

platform::Error ReadAll(int fd, uint8_t* out, std::size_t count, Clock::time_point deadline) {
  while (count > 0) {
    if (!WaitFor(fd, POLLIN, deadline)) return platform::Error("no answer in time");
    const ssize_t n = recv(fd, out, count, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n == 0) return platform::Error("closed before answering");
    if (n < 0) return platform::Error(std::string("recv: ") + std::strerror(errno));
    out += n;
    count -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

platform::Error RunOnPeer(const std::string& host, const bson_t& command, BsonPtr& reply,
                          std::chrono::milliseconds timeout) {
  const Clock::time_point deadline = Clock::now() + timeout;
  sockaddr_storage address{};
  socklen_t length = 0;
  if (platform::Error err = ParseHost(host, address, length)) return err;
  platform::posix::UniqueFd fd(
      socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return platform::Error(std::string("socket: ") + std::strerror(errno));
  const int one = 1;
  setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0) {
    if (errno != EINPROGRESS) {
      return platform::Error(fmt::format("connect {}: {}", host, std::strerror(errno)));
    }
    if (!WaitFor(fd.get(), POLLOUT, deadline)) return platform::Error("connect timed out");
    int error = 0;
    socklen_t size = sizeof error;
    // A socket also turns writable when connecting fails, so the outcome has to be fetched from
    // SO_ERROR.
    getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size);
    if (error != 0)
      return platform::Error(fmt::format("connect {}: {}", host, std::strerror(error)));
  }
  if (platform::Error err = SendAll(fd.get(), wire::BuildMsg(1, 0, command), deadline)) return err;

  std::vector<uint8_t> bytes(wire::kHeaderSize);
  if (platform::Error err = ReadAll(fd.get(), bytes.data(), bytes.size(), deadline)) return err;
  wire::Header header;
  if (platform::Error err = wire::ParseHeader(
          std::span<const uint8_t, wire::kHeaderSize>(bytes.data(), wire::kHeaderSize), header)) {
    return err;
  }
  // The length counts the header too: for 100, the buffer grows to 100 bytes, keeps the header
  // already read, and the next read fetches the remaining 100 - kHeaderSize.
  bytes.resize(static_cast<std::size_t>(header.length));
  if (platform::Error err = ReadAll(fd.get(), bytes.data() + wire::kHeaderSize,
                                    bytes.size() - wire::kHeaderSize, deadline)) {
    return err;
  }
  // An answer is framed as a request is.
  wire::Request answer;
  if (platform::Error err = wire::ParseRequest(
          header, std::span<const uint8_t>(bytes).subspan(wire::kHeaderSize), answer)) {
    return err;
  }
  if (answer.refusal) return platform::Error(answer.refusal->message);
  // Reached only on success, so after a failure the caller's reply still holds its old value.
  reply = std::move(answer.command);
  return {};
}

}  // namespace mongotest
