// The failures of the HTTP layer, as boost::system::error_code values.
//
// Inside platform/http every operation that can fail says so with an error_code, as
// Asio and Beast do: a socket's failures keep their system codes, and what the layer
// finds itself is an http::error of the category below. One boundary differs: the
// Exchange that a handler holds throws ClientGone when its client has gone away
// (exchange.h), so that a handler need not check every write; the connection turns
// that back into the end of the connection.
//
//   if (error_code ec = ReadHeaderNow(fd, in, request)) {
//     if (ec == http::error::need_more) ...wait for the socket...
//   }
//
// Thread-safety: any thread.
#pragma once

#include <string_view>
#include <type_traits>

#include <boost/system/error_code.hpp>

namespace platform::http {

using boost::system::error_code;

enum class error {
  need_more = 1,        // the socket holds no more now; the request is not whole yet
  end_of_stream,        // the client ended the connection, or it failed
  bad_request,          // a request that breaks HTTP's syntax
  header_too_large,     // request line and fields over the limit
  version_unsupported,  // a version other than HTTP/1.x
  missing_host,         // HTTP/1.1 without "Host"
  duplicate_host,       // more than one "Host"
  transfer_coding,      // a transfer coding that does not end in chunked
  file_too_short,       // a file ended before the length an answer declared for it
  body_too_long,        // more body written than the declared "Content-Length"
};

const boost::system::error_category& error_category();

inline error_code make_error_code(error e) { return {static_cast<int>(e), error_category()}; }

// The status line and the reason in the body with which a request that `ec` refuses
// is answered; an empty status line for a code that is no refusal.
struct Refusal {
  std::string_view status_line;
  std::string_view detail;
};
Refusal RefusalFor(const error_code& ec);

}  // namespace platform::http

template <>
struct boost::system::is_error_code_enum<platform::http::error> : std::true_type {};
