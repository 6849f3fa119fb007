/*
 * Splitting cuts an absolute form down to what follows its authority, then divides what is left at
 * the first '?'; the version check reads the last eight characters of the first line. Both work on
 * views and copy nothing.
 */
#include "platform/http/detail/request_target.h"

namespace platform::http::detail {

Target SplitTarget(std::string_view target, verb method) {
  Target out;
  if (target == "*") {
    out.path = target;
    return out;
  }
  if (!target.starts_with('/')) {
    if (const auto scheme = target.find("://"); scheme != std::string_view::npos) {
      // Absolute form: the path starts after the authority.
      const auto slash = target.find_first_of("/?", scheme + 3);
      target = slash == std::string_view::npos ? std::string_view{} : target.substr(slash);
    } else if (method == verb::connect) {
      return out;  // authority form: no path at all
    } else {
      out.ok = false;
      return out;
    }
  }
  const auto question = target.find('?');
  out.path = target.substr(0, question);
  if (question != std::string_view::npos) out.query = target.substr(question + 1);
  return out;
}

bool NamesAnotherVersion(std::string_view received) {
  const std::string_view line = received.substr(0, received.find("\r\n"));
  static constexpr std::size_t kVersionSize = sizeof("HTTP/2.0") - 1;
  // The shortest line that passes is "G / HTTP/2.0", 8 + 4 characters; testing the size first
  // keeps the index in range.
  if (line.size() < kVersionSize + 4 || line[line.size() - kVersionSize - 1] != ' ') return false;
  const std::string_view version = line.substr(line.size() - kVersionSize);
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  return version.starts_with("HTTP/") && digit(version[5]) && version[6] == '.' &&
         digit(version[7]);
}

}  // namespace platform::http::detail
