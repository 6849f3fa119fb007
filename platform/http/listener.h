// Listener: a TCP socket bound and listening on the server's address, taken before the
// server serves on it (server.h), so that a start that cannot listen fails before it
// does anything else.
//
//   http::Listening taken = http::Listen(":8080");
//   if (taken.error) return taken.error;  // "listen tcp :8080: bind: Address already in use"
//
// Thread-safety: Listen may be called from any thread; a Listener is used by one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/posix/unique_fd.h"

namespace platform::http {

struct Listening;
[[nodiscard]] Listening Listen(std::string_view address);

// A bound TCP socket that listens and is not served yet. Connections that arrive
// before it is served wait in the kernel's backlog. It carries the options that every
// socket it accepts takes over: TCP_NODELAY, and TCP keep-alive with a period of 3
// minutes. Moving it hands the socket on.
class Listener {
 public:
  Listener() = default;  // listens on nothing

  [[nodiscard]] bool listening() const { return fd_.valid(); }
  // The port listened on (the one picked, for a port of 0).
  [[nodiscard]] std::uint16_t port() const { return port_; }
  // The bound address, "[::]:8080" or "127.0.0.1:8080".
  [[nodiscard]] const std::string& local() const { return local_; }

 private:
  friend Listening Listen(std::string_view address);
  friend class Server;

  posix::UniqueFd fd_;
  bool v6_ = false;
  std::uint16_t port_ = 0;
  std::string local_;
};

// What Listen gives: a listener, or the failure and a listener that listens on nothing.
struct Listening {
  Listener listener;
  Error error;
};

// Binds and listens on `address`, "host:port" or ":port" for every interface (IPv4
// and IPv6). A port of 0 picks a free one. The failure reads
// "listen tcp <address>: <what failed>". Logs nothing.
[[nodiscard]] Listening Listen(std::string_view address);

}  // namespace platform::http
