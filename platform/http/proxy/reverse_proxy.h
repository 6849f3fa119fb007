// A single-host reverse proxy: forwards every request to one upstream HTTP server and
// passes its answer back.
#pragma once

#include <cstdint>
#include <string>

#include "platform/http/exchange.h"

namespace platform::http {

struct Upstream {
  std::string host;  // a name or address; every address it resolves to is tried
  std::uint16_t port = 80;
};

// A handler that forwards to `upstream`. The handler may be shared by all connections
// and threads; it keeps idle upstream connections for reuse.
Handler NewSingleHostReverseProxy(Upstream upstream);

}  // namespace platform::http
