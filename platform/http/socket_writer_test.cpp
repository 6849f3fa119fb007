/*
 * Exercises the socket writer over real loopback connections, with the writing side in a coroutine
 * run by the test's own thread. One test drains the peer in a second thread and compares the whole
 * stream with what was sent, across buffer writes, a file range and a file that ends early. The
 * other resets the connection from the peer and expects an error code back.
 */
#include "platform/http/socket_writer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

namespace platform::http {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using error_code = SocketWriter::error_code;

// The period of 251 shares no factor with power-of-two block sizes, so a lost or shifted block
// shows up in a comparison. Pattern(1000, 7) starts at 7 and reaches 0 again at index 244, as 7 +
// 244 = 251.
std::string Pattern(std::size_t size, std::size_t offset = 0) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((offset + i) % 251);
  return out;
}

// The iovec only points into the string, which must stay alive and unchanged in size until the
// write is over.
iovec Piece(std::string& bytes) { return {bytes.data(), bytes.size()}; }

// A connected pair on loopback: `writing` non-blocking, as the server's sockets are.
struct SocketPair {
  // Declared first, since the acceptor and sockets are built on it and must be destroyed before
  // it.
  asio::io_context io;
  tcp::acceptor acceptor{io, {asio::ip::make_address("127.0.0.1"), 0}};
  tcp::socket reading{io};
  tcp::socket writing{io};

  SocketPair() {
    // The kernel completes the handshake for a listening socket, so connect returns before accept
    // is called and one thread can do both.
    reading.connect(acceptor.local_endpoint());
    writing = acceptor.accept();
    writing.non_blocking(true);
  }
};

// Buffers far larger than the socket takes at once, then a piece of a file: every
// byte arrives, in order, and the writer counts them.
TEST(SocketWriter, WritesEveryByteOfBuffersAndFiles) {
  SocketPair pair;
  std::string first = Pattern(3 << 20);
  std::string second = Pattern(1000, 7);
  const std::string file_text = Pattern(100000, 3);
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ASSERT_EQ(std::fwrite(file_text.data(), 1, file_text.size(), file), file_text.size());
  // SendFile reads through the descriptor and would miss bytes still held in the stdio buffer.
  std::fflush(file);

  std::string received;
  // Reading has to go on during the write: 3 MiB is meant to overfill the socket, and with no
  // reader the coroutine would wait for room forever.
  std::thread reader([&] {
    char chunk[65536];
    ssize_t n = 0;
    while ((n = ::recv(pair.reading.native_handle(), chunk, sizeof chunk, 0)) > 0) {
      received.append(chunk, static_cast<std::size_t>(n));
    }
  });
  error_code write_error;
  error_code file_error;
  error_code short_file;
  std::uint64_t written = 0;
  asio::co_spawn(
      pair.io,
      [&]() -> asio::awaitable<void> {
        SocketWriter writer(pair.writing);
        std::array<iovec, 2> iov{Piece(first), Piece(second)};
        write_error = co_await writer.WriteAll(iov.data(), iov.size());
        file_error = co_await writer.SendFile(::fileno(file), 10, 50000);
        // Asks for 10 bytes where 5 remain: those 5 are sent and counted, then the next sendfile
        // returns 0 and the result is eof.
        short_file = co_await writer.SendFile(::fileno(file), file_text.size() - 5, 10);
        written = writer.written();
        // Ends the stream so that the reader's recv returns 0; otherwise the join below would
        // hang.
        pair.writing.shutdown(tcp::socket::shutdown_send);
      },
      asio::detached);
  pair.io.run();
  reader.join();
  std::fclose(file);

  EXPECT_FALSE(write_error) << write_error.message();
  EXPECT_FALSE(file_error) << file_error.message();
  EXPECT_EQ(short_file, asio::error::eof);
  const std::string expected =
      first + second + file_text.substr(10, 50000) + file_text.substr(file_text.size() - 5);
  EXPECT_EQ(written, expected.size());
  // Compares inside EXPECT_TRUE so that a failure prints two sizes rather than megabytes of data.
  EXPECT_TRUE(received == expected) << received.size() << " bytes of " << expected.size();
}

// A peer that resets the connection: the write fails with an error, not a signal.
TEST(SocketWriter, ReportsAPeerThatResetTheConnection) {
  SocketPair pair;
  // Lingering switched on with a time of zero makes close send a reset instead of an orderly end.
  const linger reset{1, 0};
  ASSERT_EQ(::setsockopt(pair.reading.native_handle(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset),
            0);
  pair.reading.close();
  std::string bytes = Pattern(1 << 20);
  error_code ec;
  asio::co_spawn(
      pair.io,
      [&]() -> asio::awaitable<void> {
        SocketWriter writer(pair.writing);
        // The kernel may accept a write before the reset is noticed, so up to 8 writes of 1 MiB
        // are made, stopping at the first error.
        for (int i = 0; i < 8 && !ec; ++i) {
          // Rebuilt for each write because the writer moves the entries forward as it sends.
          std::array<iovec, 1> iov{Piece(bytes)};
          ec = co_await writer.WriteAll(iov.data(), iov.size());
        }
      },
      asio::detached);
  pair.io.run();
  EXPECT_TRUE(ec == asio::error::connection_reset || ec == asio::error::broken_pipe)
      << ec.message();
}

}  // namespace
}  // namespace platform::http
