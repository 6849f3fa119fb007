/*
 * Sends buffers and file ranges over a non-blocking socket with direct system calls, suspending
 * the coroutine only once the kernel reports no room. WriteAll and SendFile share one pattern:
 * try, wait through WaitWritable on EAGAIN, then go on from where the last call stopped. Both add
 * to the same byte count, which therefore includes the part sent before a failure.
 */
#include "platform/http/socket_writer.h"

#include <sys/sendfile.h>
#include <sys/socket.h>

#include <cerrno>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace platform::http {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

boost::system::error_code LastError() { return {errno, boost::system::system_category()}; }

}  // namespace

template <typename Socket>
bool BasicSocketWriter<Socket>::WriteSome(iovec*& iov, std::size_t& count, error_code& ec,
                                          int flags) {
  ec = {};
  // Leading empty buffers are stepped over first, so a list holding nothing but empty ones returns
  // true without a system call.
  while (count > 0 && iov->iov_len == 0) {
    ++iov;
    --count;
  }
  while (count > 0) {
    msghdr message{};
    message.msg_iov = iov;
    message.msg_iovlen = count;
    const ssize_t sent = ::sendmsg(socket_.native_handle(), &message, flags | MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) ec = LastError();
      return false;
    }
    written_ += static_cast<std::uint64_t>(sent);
    auto left = static_cast<std::size_t>(sent);
    // Drops the buffers that went out whole, then cuts the next one. With buffers of 10 and 20
    // bytes and 15 sent, the first is dropped, left becomes 5, and the second keeps its last 15
    // bytes.
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char*>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return true;
}

template <typename Socket>
asio::awaitable<boost::system::error_code> BasicSocketWriter<Socket>::WriteAll(iovec* iov,
                                                                               std::size_t count,
                                                                               int flags) {
  error_code ec;
  // WriteSome advances these iov and count copies but edits the array's entries in place, so the
  // caller's array must live until the coroutine ends and can't be reused as it was.
  while (!WriteSome(iov, count, ec, flags)) {
    if (ec) co_return ec;
    if (const error_code wait_error = co_await WaitWritable()) co_return wait_error;
  }
  co_return error_code();
}

template <typename Socket>
asio::awaitable<boost::system::error_code> BasicSocketWriter<Socket>::SendFile(
    int fd, std::uint64_t offset, std::uint64_t length) {
  auto position = static_cast<off_t>(offset);
  while (length > 0) {
    // The kernel advances position by what it sent and leaves the descriptor's own file offset
    // alone, so only length needs adjusting here.
    const ssize_t sent = ::sendfile(socket_.native_handle(), fd, &position, length);
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) co_return LastError();
      if (const error_code wait_error = co_await WaitWritable()) co_return wait_error;
      continue;
    }
    // Zero with length still above 0 means the file ended early; without this exit the loop would
    // spin forever.
    if (sent == 0) co_return asio::error::eof;
    written_ += static_cast<std::uint64_t>(sent);
    length -= static_cast<std::uint64_t>(sent);
  }
  co_return error_code();
}

template <typename Socket>
asio::awaitable<boost::system::error_code> BasicSocketWriter<Socket>::WaitWritable() {
  // as_tuple delivers the failure as a value; plain use_awaitable would throw it.
  const auto [ec] =
      co_await socket_.async_wait(tcp::socket::wait_write, asio::as_tuple(asio::use_awaitable));
  co_return ec;
}

template class BasicSocketWriter<tcp::socket>;
template class BasicSocketWriter<ClientSocket>;

}  // namespace platform::http
