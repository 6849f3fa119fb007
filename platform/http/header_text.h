// The text of header fields: names in canonical form, values trimmed, and the longest
// field the server keeps. Shared by the server, the router and the handlers.
//
//   CanonicalHeaderKey("x-forwarded-for")  // "X-Forwarded-For"
//   TrimSpace("  gzip ")                   // "gzip"
//
// All functions are pure and may be called from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/beast/http/field.hpp>

namespace platform::http {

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
// The canonical name of a field known by its enum alone; nothing for field::unknown.
void AppendCanonicalFieldName(std::string& out, boost::beast::http::field known);

// `text` without the optional white space (spaces and tabs) that may surround a header
// value or an element of a comma-separated list (RFC 7230, 3.2.3).
inline std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// True when the comma-separated list `list` holds `token`, compared without case
// ("Connection: keep-alive, Close" holds "close").
bool HasToken(std::string_view list, std::string_view token);

// The longest field name or value that Beast's field store takes: it keeps offsets of
// 16 bits, counting the ": " and CRLF around a value, and throws for anything longer.
// Parsers check against it so that a long field is refused as too large instead.
inline constexpr std::size_t kLongestFieldPart = 65533;

inline bool FitsFieldStore(std::string_view name, std::string_view value) {
  return name.size() <= kLongestFieldPart && value.size() <= kLongestFieldPart;
}

}  // namespace platform::http
