// The checks of a request line that Beast's parser leaves to the server: the target
// split into its path and query in each of the target's forms (RFC 9112, 3.2), and a
// well-formed line of an HTTP version other than 1.x told apart from a malformed one.
//
//   SplitTarget("http://a.test/p?q", verb::get)  // path "/p", query "q"
//
// Pure; any thread.
#pragma once

#include <string_view>

#include "platform/http/exchange.h"

namespace platform::http::detail {

// The request target split into its path (still escaped) and its query; the views
// point into the target.
struct Target {
  std::string_view path;
  std::string_view query;
  bool ok = true;  // false: a form no request may have
};

// Origin form ("/p?q"), absolute form ("http://host/p?q", whose path starts after the
// authority), "*" (the path is "*"), and for CONNECT the authority form (no path).
Target SplitTarget(std::string_view target, verb method);

// True when `received` starts with a request line that ends in a well-formed version
// ("GET / HTTP/2.0"). Asked once the parser has refused the version, it tells a version
// other than 1.x, which deserves 505, from a malformed line, which gets 400.
bool NamesAnotherVersion(std::string_view received);

}  // namespace platform::http::detail
