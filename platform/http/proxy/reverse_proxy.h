// A single-host reverse proxy: forwards every request to one upstream HTTP server and
// passes its answer back.
//
//   router.Handle("/", http::proxy::NewSingleHostReverseProxy({"localhost", 3000}));
//
// What goes upstream: the method, the path and query as sent, "Host" as sent, the body
// streamed as it arrives (a declared empty body as none), without the hop-by-hop
// headers, and with the client's address added to "X-Forwarded-For". What comes back:
// the status, the headers less the hop-by-hop ones, the body as it arrives, and the
// upstream's declared trailers after a chunked body. An upstream that cannot be reached
// or fails before answering gets "http: proxy error: ..." in the log and the client a
// 502 with an empty body; one that fails in the middle of a body cuts the client's
// answer off. A client that goes away while the upstream is awaited ends the upstream
// request.
#pragma once

#include <cstdint>
#include <string>

#include "platform/http/exchange.h"

namespace platform::http::proxy {

struct Upstream {
  std::string host;  // a name or address; every address it resolves to is tried
  std::uint16_t port = 80;
};

// A handler that forwards to `upstream` over plain HTTP/1.1. New connections are
// dialed within 30 seconds; idle ones are kept for reuse (at most 128, for at most 90
// seconds each). The handler may be shared by all connections and threads, and may
// outlive the io_contexts it served.
Handler NewSingleHostReverseProxy(Upstream upstream);

}  // namespace platform::http::proxy
