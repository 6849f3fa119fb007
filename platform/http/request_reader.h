// The reading side of a connection: the head of the next request read from the socket
// as far as it holds bytes now, parsed by Beast, and checked where Beast's parser
// leaves the checks to the server (versions, "Host", transfer codings, the target).
//
//   Request request;
//   while (error_code ec = ReadHeaderNow(fd, in, request)) {
//     if (ec != error::need_more) return Refuse(RefusalFor(ec));  // or the end
//     ...wait until the socket is readable...
//   }
//
// Failures are error codes (error.h). Thread-safety: one connection's coroutine.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include "platform/http/error.h"
#include "platform/http/exchange.h"

namespace platform::http {

constexpr std::size_t kHeaderLimit = 1 << 20;  // request line and headers

// Beast's request parser, with a field too long for Beast's field store refused as a
// header too large: the store would throw from inside the read, out of its completion
// handler and so out of the event loop, which would end the process.
class RequestParser final
    : public boost::beast::http::request_parser<boost::beast::http::buffer_body> {
 public:
  RequestParser();

  // The header named a transfer coding, whether or not the parser took it as chunked.
  [[nodiscard]] bool names_transfer_coding() const { return transfer_coding_; }
  // The "Host" fields of the header, counted as they were parsed: counting them in the
  // field store afterwards walks its tree comparing names without case.
  [[nodiscard]] unsigned hosts() const { return hosts_; }

 private:
  void on_field_impl(field name, boost::beast::string_view name_string,
                     boost::beast::string_view value, error_code& ec) override;

  bool transfer_coding_ = false;
  unsigned hosts_ = 0;
};

// What one request is, from its first bytes to the end of its answer.
struct Request {
  RequestParser parser;
  std::string path;               // percent-decoded
  std::string_view query;         // into the parser's target
  bool head = false;              // the method is HEAD
  bool expects_continue = false;  // "Expect: 100-continue", not answered yet
  bool close = false;             // the connection ends after this exchange
};

// Reads and parses as much of the next request's header as the socket `fd` holds now,
// with no wait: what `in` holds is parsed first, so pipelined requests go on without a
// read. Reading straight from the socket spares the composed read operation and its
// handlers that each request cost, and tells when the socket is empty.
// {} once the header is whole and checked; error::need_more when the socket has
// nothing more now; error::end_of_stream when the client ended the connection or it
// failed; else the refusal (RefusalFor) of a request that cannot be served.
error_code ReadHeaderNow(int fd, boost::beast::flat_buffer& in, Request& request);

// Reads what the socket `fd` holds now into `in`, made for it only when there is
// something. Not a coroutine: the bytes land on the thread's stack, not in a frame
// that an idle connection keeps. {}, error::need_more or error::end_of_stream.
error_code TakeArrived(int fd, std::unique_ptr<boost::beast::flat_buffer>& in);

}  // namespace platform::http
