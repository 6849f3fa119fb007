#include "platform/http/proxy/detail/response_parser.h"

#include <boost/beast/http/error.hpp>

#include "platform/http/header_text.h"

namespace platform::http::proxy::detail {
namespace {

// Generous, so that no development server's header is refused, yet bounded.
constexpr std::uint32_t kHeaderLimit = 1024 * 1024;

}  // namespace

ResponseParser::ResponseParser(bool head_request) {
  // The body is passed on as it arrives, so its size is no concern of the parser.
  body_limit(boost::none);
  header_limit(kHeaderLimit);
  skip(head_request);
  // Keep parsing into the body in the call that completes the header.
  eager(true);
}

void ResponseParser::on_response_impl(int code, string_view reason, int /*version*/,
                                      error_code& ec) {
  // The parser takes any three digits; a code below 100 is no status at all, and
  // would otherwise pass for an interim answer to be skipped.
  if (code < 100) {
    ec = boost::beast::http::error::bad_status;
    return;
  }
  header_.SetStatus(static_cast<unsigned>(code), reason);
}

void ResponseParser::on_field_impl(field name, string_view name_string, string_view value,
                                   error_code& ec) {
  // Beast's field store would throw for a longer one.
  if (!FitsFieldStore(name_string, value)) {
    ec = boost::beast::http::error::header_limit;
    return;
  }
  // Fields after the header are the trailers of a chunked body. The names keep the
  // upstream's spelling; the parser's lookup of the known name is not made again.
  if (header_done_) {
    trailers_.insert(name, name_string, value);
  } else {
    header_.Add(name, name_string, value);
  }
}

std::size_t ResponseParser::on_body_impl(string_view body, error_code&) {
  body_.append(body.data(), body.size());
  return body.size();
}

std::size_t ResponseParser::on_chunk_body_impl(std::uint64_t, string_view body, error_code&) {
  body_.append(body.data(), body.size());
  return body.size();
}

}  // namespace platform::http::proxy::detail
