// Path and header-name helpers shared by the server, the router and the handlers.
//
//   CleanPath("/x/../api")          // "/api"
//   EscapePath("/a b")              // "/a%20b"
//   CanonicalHeaderKey("x-forwarded-for")  // "X-Forwarded-For"
//
// All functions are pure and may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/http/field.hpp>

namespace platform::http {

// The canonical form of a URL path: "." and ".." elements resolved, repeated "/"
// merged, a leading "/" added when missing; a trailing "/" stays. "" gives "/".
std::string CleanPath(std::string_view path);
// True when CleanPath(path) == path, found without making a copy.
bool IsCanonicalPath(std::string_view path);

// Percent-decodes a URL path; nullopt when an escape is malformed ("%zz", "%4").
std::optional<std::string> UnescapePath(std::string_view escaped);
// The same into `out`, reusing its storage; false when an escape is malformed.
bool UnescapePathTo(std::string_view escaped, std::string& out);

// Escapes a decoded path for use in a URL: everything but letters, digits and
// "-_.~$&+,/:;=@" becomes %XX.
std::string EscapePath(std::string_view path);

// A header name with each dash-separated word capitalised and the rest lower case
// ("content-type" -> "Content-Type"). A name holding a character that is not allowed
// in a header name comes back unchanged.
std::string CanonicalHeaderKey(std::string_view name);
// Appends CanonicalHeaderKey(name) to `out` without a temporary.
void AppendCanonicalHeaderKey(std::string& out, std::string_view name);
// The same for a field whose enum is `known` (field::unknown when Beast has none): a
// name in Beast's own spelling, as a field set by its enum has, is copied from a
// table made once instead of being canonicalised a character at a time.
void AppendCanonicalFieldName(std::string& out, boost::beast::http::field known,
                              std::string_view name);

}  // namespace platform::http
