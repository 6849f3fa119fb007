// Small helpers for the text of header values, shared by the server's handlers.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::http {

// `text` without the optional white space (spaces and tabs) that may surround a header
// value or an element of a comma-separated list (RFC 7230, 3.2.3).
inline std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The longest field name or value that Beast's field store takes: it keeps offsets of
// 16 bits, counting the ": " and CRLF around a value, and throws for anything longer.
// Parsers check against it so that a long field is refused as too large instead.
inline constexpr std::size_t kLongestFieldPart = 65533;

inline bool FitsFieldStore(std::string_view name, std::string_view value) {
  return name.size() <= kLongestFieldPart && value.size() <= kLongestFieldPart;
}

}  // namespace platform::http
