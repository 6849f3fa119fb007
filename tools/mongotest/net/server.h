// The network side: an Asio accept loop and one coroutine per connection that reads a
// message, consults the fail points, runs the command and writes the reply.
//
//   boost::asio::io_context io;
//   Server server(io, context, endpoint);   // listens at once
//   server.Start();                         // then io.run() on a few threads
//
// Thread-safety: the io_context may be run by several threads; each connection is one
// coroutine, so its socket and ClientSession are never used by two threads at once.
#pragma once

#include <cstdint>
#include <string>

// GCC 12 sees a null dereference in Asio's executor comparison that cannot happen.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#pragma GCC diagnostic pop

#include "platform/error/error.h"
#include "tools/mongotest/command/context.h"

namespace mongotest {

class Server {
 public:
  // Binds and listens; `error` is set when the address cannot be used.
  Server(boost::asio::io_context& io, ServerContext& context,
         const boost::asio::ip::tcp::endpoint& endpoint, platform::Error& error);

  uint16_t port() const;
  // Starts accepting connections on the io_context.
  void Start();
  // Stops accepting; open connections end with their clients or the io_context.
  void Stop();

 private:
  boost::asio::io_context& io_;
  ServerContext& context_;
  boost::asio::ip::tcp::acceptor acceptor_;
};

}  // namespace mongotest
