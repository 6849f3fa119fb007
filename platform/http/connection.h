// One client connection: reads its requests one after another, hands each to the
// handler as an Exchange, and writes the answers.
#pragma once

#include "platform/http/exchange.h"
#include "platform/http/socket_writer.h"

namespace platform::http {

// Serves `socket` until the client closes it, a request asks to close it, or a
// handler fails. `handler` must outlive the coroutine. Never throws.
asio::awaitable<void> ServeConnection(ConnectionSocket socket, const Handler& handler);

}  // namespace platform::http
