#include "platform/http/request_reader.h"

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/error.hpp>

#include "platform/http/detail/request_target.h"
#include "platform/http/header_text.h"
#include "platform/http/url.h"

namespace platform::http {
namespace {

namespace bhttp = boost::beast::http;

// The refusal of a header that the parser could not take.
error_code Refused(const boost::beast::flat_buffer& in, const error_code& ec) {
  if (ec == bhttp::error::header_limit) return error::header_too_large;
  if (ec == bhttp::error::bad_version &&
      detail::NamesAnotherVersion({static_cast<const char*>(in.data().data()), in.size()})) {
    return error::version_unsupported;
  }
  return error::bad_request;
}

// Checks what Beast's parser leaves to the server, and sets up the exchange.
error_code Check(Request& request) {
  const RequestParser& parser = request.parser;
  const auto& req = parser.get();
  if (req.version() / 10 != 1) return error::version_unsupported;
  if (req.version() >= 11 && req.method() != verb::connect) {
    if (parser.hosts() == 0) return error::missing_host;
    if (parser.hosts() > 1) return error::duplicate_host;
  }
  // A body in a transfer coding that does not end in chunked has no end that can be
  // found (RFC 9112, 6.3); read on, it would pass for the next request.
  if (parser.names_transfer_coding() && !parser.chunked()) return error::transfer_coding;
  const detail::Target target = detail::SplitTarget(req.target(), req.method());
  if (!target.ok || !UnescapePathTo(target.path, request.path)) return error::bad_request;
  request.query = target.query;

  request.head = req.method() == verb::head;
  request.expects_continue =
      req.version() >= 11 && !parser.is_done() && HasToken(req[field::expect], "100-continue");
  // An HTTP/1.0 message with a transfer coding has a framing its sender may not share
  // (RFC 9112, 6.1), so nothing after it is trusted.
  request.close = !req.keep_alive() || (req.version() == 10 && parser.names_transfer_coding());
  return {};
}

}  // namespace

RequestParser::RequestParser() {
  header_limit(kHeaderLimit);
  body_limit(boost::none);
}

void RequestParser::on_field_impl(field name, boost::beast::string_view name_string,
                                  boost::beast::string_view value, error_code& ec) {
  if (!FitsFieldStore(name_string, value)) {
    ec = bhttp::error::header_limit;
    return;
  }
  if (name == field::transfer_encoding) transfer_coding_ = true;
  if (name == field::host) ++hosts_;
  get().insert(name, name_string, value);
}

error_code ReadHeaderNow(int fd, boost::beast::flat_buffer& in, Request& request) {
  RequestParser& parser = request.parser;
  error_code ec;
  for (;;) {
    if (in.size() > 0) {
      in.consume(parser.put(in.data(), ec));
      if (!ec && parser.is_header_done()) return Check(request);
      if (ec && ec != bhttp::error::need_more) return Refused(in, ec);
      ec = {};
    }
    const std::size_t room =
        std::min<std::size_t>(std::max<std::size_t>(512, in.capacity() - in.size()), 65536);
    const boost::asio::mutable_buffer space = in.prepare(room);
    const ssize_t n = ::recv(fd, space.data(), space.size(), 0);
    if (n > 0) {
      in.commit(static_cast<std::size_t>(n));
      continue;
    }
    if (n == 0) {
      // The client ended the connection, in the middle of a request or between two.
      if (parser.got_some()) parser.put_eof(ec);
      return error::end_of_stream;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return error::need_more;
    return error::end_of_stream;
  }
}

error_code TakeArrived(int fd, std::unique_ptr<boost::beast::flat_buffer>& in) {
  std::array<char, 4096> arrived;
  for (;;) {
    const ssize_t n = ::recv(fd, arrived.data(), arrived.size(), 0);
    if (n > 0) {
      const auto size = static_cast<std::size_t>(n);
      if (!in) in = std::make_unique<boost::beast::flat_buffer>();
      in->commit(
          boost::asio::buffer_copy(in->prepare(size), boost::asio::buffer(arrived.data(), size)));
      return {};
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return error::need_more;
    return error::end_of_stream;
  }
}

}  // namespace platform::http
