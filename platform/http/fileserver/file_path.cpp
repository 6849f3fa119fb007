/*
 * Joins paths as text, leaving the cleaning to CleanPath, and asks the system for the working
 * directory.
 */
#include "platform/http/fileserver/file_path.h"

#include <unistd.h>

#include <cerrno>

#include "platform/http/url.h"

namespace platform::http::fileserver {

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  if (!name.empty()) {
    // With an empty `dir`, a slash here would make a relative name absolute.
    if (!joined.empty()) joined += '/';
    joined += name;
  }
  return CleanPath(joined);
}

std::optional<std::string> WorkingDirectory() {
  std::string buffer(256, '\0');
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) {
      buffer.resize(std::char_traits<char>::length(buffer.c_str()));
      return buffer;
    }
    if (errno != ERANGE) return std::nullopt;
    // ERANGE means only that the buffer was too short.
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace platform::http::fileserver
