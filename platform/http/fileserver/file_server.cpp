#include "platform/http/fileserver/file_server.h"

namespace platform::http {

// Placeholder until the responder lands: every file request is refused.
asio::awaitable<void> ServeFile(Exchange& ex, std::string /*path*/) {
  StringResponse response{status::not_implemented, ex.request().version()};
  response.set(field::content_type, "text/plain; charset=utf-8");
  response.body() = "501 Not Implemented\n";
  co_await ex.Respond(std::move(response));
}

}  // namespace platform::http
