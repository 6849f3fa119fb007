// One client connection: reads its requests one after another, hands each to the
// handler as an Exchange, and writes the answers.
#pragma once

#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/http/exchange.h"

namespace platform::http {

// A client connection's socket, bound to the executor of the io_context that serves it.
// tcp::socket's polymorphic executor takes 48 bytes more, in the socket and in every
// read or wait started on it: a cost that each idle keep-alive connection pays.
using ConnectionSocket = asio::basic_stream_socket<asio::ip::tcp, asio::io_context::executor_type>;

// Serves `socket` until the client closes it, a request asks to close it, or a
// handler fails. `handler` must outlive the coroutine. Never throws.
asio::awaitable<void> ServeConnection(ConnectionSocket socket, const Handler& handler);

}  // namespace platform::http
