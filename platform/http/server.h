// Server: the HTTP/1.0 and HTTP/1.1 listener and its accept loop.
//
//   http::Router router;
//   router.Handle("/", frontEnd);
//   if (platform::Error err = http::ListenAndServe(":8080", router)) {
//     log::println(err.message());  // "listen tcp :8080: bind: Address already in use"
//   }
//
// Every accepted connection is served by its own coroutine; the coroutines run on one
// thread per core (at least two), each thread with its own event loop and the
// connections dealt out among them in turn, so connections are served
// concurrently and the requests of one connection one after another. Accepted
// sockets get TCP_NODELAY and TCP keep-alive with a period of 3 minutes; there is no
// read, write or idle time-out. A temporary accept failure (no file descriptors, no
// buffer space, ...) is logged as "http: Accept error: <failure>; retrying in <pause>"
// and retried after 5 ms, doubling up to 1 s; any other accept failure ends serving.
//
// A handler that blocks its thread holds up every connection of that thread: blocking
// calls belong on a BlockingPool (blocking.h).
//
// The process must ignore SIGPIPE, as its entry does when it installs the log output:
// sendfile, unlike the server's other writes, has no flag against the signal that a
// client's reset raises, and would otherwise end the process.
//
// Thread-safety: Listen and Serve are called by one thread, in that order. The
// handler is called from all of the server's threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/error/error.h"
#include "platform/http/exchange.h"

namespace platform::http {

class Server {
 public:
  explicit Server(Handler handler);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Opens the listener on `address`, "host:port" or ":port" for every interface
  // (IPv4 and IPv6). A port of 0 picks a free one. The failure reads
  // "listen tcp <address>: <what failed>".
  Error Listen(std::string_view address);
  // The port listened on, after a successful Listen.
  [[nodiscard]] std::uint16_t port() const;
  // Serves until the accept loop fails; returns that failure. Runs the thread pool,
  // the calling thread included.
  Error Serve();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Listen, then Serve.
Error ListenAndServe(std::string_view address, Handler handler);

}  // namespace platform::http
