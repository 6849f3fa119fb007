// SocketWriter: the writes of one non-blocking TCP socket, made straight through
// sendmsg and sendfile. Each write is tried at once and waits for room only when the
// kernel's buffer is full, so that an answer that fits leaves without a round through
// the scheduler. Used by the server's connections and by the proxy's upstream side.
//
//   SocketWriter writer(socket);
//   iovec iov[2] = {{head.data(), head.size()}, {body.data(), body.size()}};
//   if (error_code ec = co_await writer.WriteAll(iov, 2)) Fail(ec);
//
// BasicSocketWriter takes the socket type: tcp::socket, or the server connections'
// ClientSocket (client_socket.h); both are built in socket_writer.cpp.
//
// Failures are error codes; running out of room is none. Lifetime: the socket must
// outlive the writer. Thread-safety: used by the socket's one coroutine.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include "platform/http/client_socket.h"

namespace platform::http {

template <typename Socket>
class BasicSocketWriter {
 public:
  using error_code = boost::system::error_code;

  // `socket` must be in non-blocking mode.
  explicit BasicSocketWriter(Socket& socket) : socket_(socket) {}

  // Writes what the socket takes now of the `count` buffers at `iov`, and moves `iov`
  // and `count` past it (the first buffer left may be cut). True when nothing is left;
  // false when the socket is full, with `ec` set when the write failed instead.
  // `flags` go to sendmsg (MSG_MORE); SIGPIPE is never raised.
  bool WriteSome(iovec*& iov, std::size_t& count, error_code& ec, int flags = 0);

  // Writes every byte of the buffers, waiting for room whenever the socket is full.
  boost::asio::awaitable<error_code> WriteAll(iovec* iov, std::size_t count, int flags = 0);

  // Sends `length` bytes of the open file `fd` from `offset` with sendfile. A file that
  // ends before them gives asio::error::eof.
  boost::asio::awaitable<error_code> SendFile(int fd, std::uint64_t offset, std::uint64_t length);

  // Completes when the socket has room again.
  boost::asio::awaitable<error_code> WaitWritable();

  // Bytes written so far, all calls together.
  [[nodiscard]] std::uint64_t written() const { return written_; }

 private:
  Socket& socket_;
  std::uint64_t written_ = 0;
};

using SocketWriter = BasicSocketWriter<boost::asio::ip::tcp::socket>;

extern template class BasicSocketWriter<boost::asio::ip::tcp::socket>;
extern template class BasicSocketWriter<ClientSocket>;

}  // namespace platform::http
