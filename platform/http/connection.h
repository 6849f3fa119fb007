// One client connection: reads its requests one after another, hands each to the
// handler as an Exchange, and writes the answers.
#pragma once

#include "platform/http/exchange.h"

namespace platform::http {

// Serves `socket` until the client closes it, a request asks to close it, or a
// handler fails. `handler` must outlive the coroutine. Never throws.
asio::awaitable<void> ServeConnection(asio::ip::tcp::socket socket, const Handler& handler);

}  // namespace platform::http
