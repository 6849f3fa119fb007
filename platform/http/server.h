// Server: the HTTP/1.0 and HTTP/1.1 listener and its accept loop.
//
//   http::Router router;
//   router.Handle("/", frontEnd);
//   if (platform::Error err = http::ListenAndServe(":8080", router)) {
//     log::println(err.message());  // "listen tcp :8080: bind: Address already in use"
//   }
//
// Taking the port and serving on it are two steps, so that a caller can take the port
// before it does anything that a start which cannot listen must not do:
//
//   http::Listening taken = http::Listen(":8080");
//   if (taken.error) return taken.error;
//   PrepareData();
//   return http::Serve(std::move(taken.listener), router);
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
// SIGTERM or SIGINT stops the server gracefully: it refuses new connections at once,
// ends its idle keep-alive connections, and lets each request in progress finish its
// answer, closing its connection after it; it logs "http: stopping on SIGTERM: ..."
// then, and "http: stopped: <n> answers finished" at the end. A second signal, or 10
// seconds, ends the wait at once. The process then ends by the signal, as it would
// have without the wait. With the access log on, each answered request is logged
// (access_log.h).
//
// A handler that blocks its thread holds up every connection of that thread: blocking
// calls belong on a BlockingPool (blocking.h).
//
// The process must ignore SIGPIPE, as its entry does when it installs the log output:
// sendfile, unlike the server's other writes, has no flag against the signal that a
// client's reset raises, and would otherwise end the process.
//
// Thread-safety: Listen and Serve may be called from any thread; a Server's methods
// from one thread. The handler is called from all of the server's threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/error/error.h"
#include "platform/http/exchange.h"
#include "platform/http/listener.h"
#include "platform/http/loop_context.h"

namespace platform::http {

class Server {
 public:
  explicit Server(Handler handler, LoopSettings settings = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves on `listener` until the accept loop fails; returns that failure. Runs the
  // thread pool, the calling thread included.
  Error Serve(Listener listener);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Serves on `listener` with a Server of its own, whose access log is on when the
// environment's ACCESSLOG is not empty.
Error Serve(Listener listener, Handler handler);

// Listen, then Serve.
Error ListenAndServe(std::string_view address, Handler handler);

}  // namespace platform::http
