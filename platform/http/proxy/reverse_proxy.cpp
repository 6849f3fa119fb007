#include "platform/http/proxy/reverse_proxy.h"

namespace platform::http {

// Placeholder until the proxy lands: every request gets 502.
Handler NewSingleHostReverseProxy(Upstream /*upstream*/) {
  return [](Exchange& ex) -> asio::awaitable<void> {
    StringResponse response{status::bad_gateway, ex.request().version()};
    co_await ex.Respond(std::move(response));
  };
}

}  // namespace platform::http
