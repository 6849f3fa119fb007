#include "server/vserve.h"

#include "platform/http/fileserver/file_server.h"

namespace server {

// Placeholder until the static handler lands: serves the entry page for every path.
platform::http::Handler vserve() {
  return [](platform::http::Exchange& ex) -> platform::http::asio::awaitable<void> {
    co_await platform::http::ServeFile(ex, "public/index.html");
  };
}

}  // namespace server
