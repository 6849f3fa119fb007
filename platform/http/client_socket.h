// ClientSocket: the socket of one client connection, as accept4 gave it (non-blocking,
// close-on-exec), that joins its loop's reactor only when the connection first waits on
// it. A client whose request has arrived by the time it is served, and whose answer
// fits the socket's buffer, then costs no epoll_ctl to add the socket or to take it
// out again.
//
//   ClientSocket socket(loop, posix::UniqueFd(accepted), peer.protocol());
//   ::recv(socket.native_handle(), ...);                   // not registered yet
//   co_await socket.async_wait(tcp::socket::wait_read, t);  // registered from here on
//
// It offers what the connection and its writers use of an asio socket: the descriptor,
// the waits and reads of the reactor, cancel and close. Thread-safety: used on its
// loop's thread alone.
#pragma once

#include <utility>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "platform/posix/unique_fd.h"

namespace platform::http {

// The asio socket of a client connection, bound to the executor of the io_context that
// serves it: tcp::socket's polymorphic executor is larger, in the socket and in every
// read or wait started on it, and each idle keep-alive connection would carry the
// difference.
using ConnectionSocket =
    boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

class ClientSocket {
 public:
  using executor_type = boost::asio::io_context::executor_type;
  using error_code = boost::system::error_code;
  using tcp = boost::asio::ip::tcp;

  // `fd` must be a connected, non-blocking TCP socket of `protocol`'s family.
  ClientSocket(boost::asio::io_context& loop, posix::UniqueFd fd, tcp protocol)
      : socket_(loop), fd_(std::move(fd)), protocol_(protocol) {}
  ClientSocket(ClientSocket&&) = default;
  ClientSocket& operator=(ClientSocket&&) = delete;
  ClientSocket(const ClientSocket&) = delete;
  ClientSocket& operator=(const ClientSocket&) = delete;
  ~ClientSocket() = default;

  executor_type get_executor() { return socket_.get_executor(); }
  [[nodiscard]] int native_handle() { return fd_.valid() ? fd_.get() : socket_.native_handle(); }

  template <typename Token>
  auto async_wait(tcp::socket::wait_type what, Token&& token) {
    return Registered().async_wait(what, std::forward<Token>(token));
  }
  template <typename Buffers, typename Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return Registered().async_read_some(buffers, std::forward<Token>(token));
  }

  // Ends the waits in progress; a socket not registered has none.
  void cancel(error_code& ec) {
    ec = {};
    if (socket_.is_open()) socket_.cancel(ec);
  }
  void close(error_code& ec) {
    ec = {};
    fd_.Reset();
    if (socket_.is_open()) socket_.close(ec);
  }

 private:
  // The socket, added to the reactor on its first use. A failure to add it leaves it
  // closed, and the wait or read started on it fails at once; the descriptor stays here.
  ConnectionSocket& Registered() {
    if (fd_.valid()) {
      error_code ec;
      socket_.assign(protocol_, fd_.get(), ec);
      if (!ec) fd_.Release();
    }
    return socket_;
  }

  ConnectionSocket socket_;
  posix::UniqueFd fd_;  // until the socket is registered
  tcp protocol_;
};

}  // namespace platform::http
