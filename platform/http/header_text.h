// Small helpers for the text of header values, shared by the server's handlers.
#pragma once

#include <string_view>

namespace platform::http {

// `text` without the optional white space (spaces and tabs) that may surround a header
// value or an element of a comma-separated list (RFC 7230, 3.2.3).
inline std::string_view TrimSpace(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace platform::http
