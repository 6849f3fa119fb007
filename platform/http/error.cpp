/*
 * Turns the layer's error numbers into text and, for those that refuse a request, into the
 * answer's status line. Codes from make_error_code carry the one category object made here, by
 * which RefusalFor knows them again. A new enumerator needs its text in one switch and, if it
 * refuses a request, a case in the other.
 */
#include "platform/http/error.h"

#include <string>

namespace platform::http {
namespace {

// Boost's category base has a protected, non-virtual destructor: a category is never
// deleted through it, which GCC's warning cannot see.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
class Category final : public boost::system::error_category {
 public:
  [[nodiscard]] const char* name() const noexcept override { return "http"; }

  [[nodiscard]] std::string message(int value) const override {
    switch (static_cast<error>(value)) {
      case error::need_more:
        return "need more bytes";
      case error::end_of_stream:
        return "end of stream";
      case error::bad_request:
        return "bad request";
      case error::header_too_large:
        return "request header too large";
      case error::version_unsupported:
        return "unsupported protocol version";
      case error::missing_host:
        return "missing required Host header";
      case error::duplicate_host:
        return "too many Host headers";
      case error::transfer_coding:
        return "unsupported transfer encoding";
      case error::file_too_short:
        return "file shorter than its length";
      case error::body_too_long:
        return "wrote more than the declared Content-Length";
    }
    // Reached by a number outside the enum, since an error_code can hold any int: 42 gives "http
    // error 42".
    return "http error " + std::to_string(value);
  }
};
#pragma GCC diagnostic pop

}  // namespace

const boost::system::error_category& error_category() {
  // One object for all callers: Boost compares such categories by address, so codes from a second
  // one would not match.
  static const Category category;
  return category;
}

Refusal RefusalFor(const error_code& ec) {
  // A number has meaning only within its category: a system code of value 3 would otherwise pass
  // for bad_request.
  if (ec.category() != error_category()) return {};
  switch (static_cast<error>(ec.value())) {
    case error::bad_request:
      return {"400 Bad Request", {}};
    case error::header_too_large:
      return {"431 Request Header Fields Too Large", {}};
    case error::version_unsupported:
      return {"505 HTTP Version Not Supported", "unsupported protocol version"};
    case error::missing_host:
      return {"400 Bad Request", "missing required Host header"};
    case error::duplicate_host:
      return {"400 Bad Request", "too many Host headers"};
    case error::transfer_coding:
      return {"400 Bad Request", "unsupported transfer encoding"};
    // need_more and end_of_stream land here, as do file_too_short and body_too_long, which concern
    // the answer's body.
    default:
      return {};
  }
}

}  // namespace platform::http
