// One client connection: reads its requests one after another, hands each to the
// handler as an Exchange, and writes the answers.
#pragma once

#include "platform/http/exchange.h"
#include "platform/http/loop_context.h"
#include "platform/http/socket_writer.h"

namespace platform::http {

// Serves `socket`, whose client is at `peer` (as accept gave it), until the client
// closes it, a request asks to close it, a handler fails, or `loop` stops. `handler`
// and `loop` must outlive the coroutine, which runs on `loop`'s thread. Never throws.
asio::awaitable<void> ServeConnection(ClientSocket socket, const asio::ip::tcp::endpoint& peer,
                                      const Handler& handler, LoopContext& loop);

}  // namespace platform::http
