#include "platform/http/fileserver/file_path.h"

#include <unistd.h>

#include <cerrno>

namespace platform::http::fileserver {

std::string CleanPath(std::string_view path) {
  // Built in place, a ".." cutting the output back to its previous "/": no list of
  // elements and a single allocation (the static handler cleans twice per request).
  const bool rooted = path.starts_with('/');
  std::string clean;
  clean.reserve(path.size() + 1);
  if (rooted) clean.push_back('/');
  const std::size_t base = clean.size();  // a ".." never removes the root
  std::size_t kept_dotdots = base;        // nor the ".." that lead a relative path
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(begin, end - begin);
    begin = end + 1;
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (clean.size() > kept_dotdots) {
        const std::size_t slash = clean.rfind('/');
        clean.resize(slash == std::string::npos || slash < base ? base : slash);
        continue;
      }
      if (rooted) continue;  // above the root is the root
      if (clean.size() > base) clean += '/';
      clean += "..";  // a relative path may climb above its start
      kept_dotdots = clean.size();
      continue;
    }
    if (clean.size() > base) clean += '/';
    clean += element;
  }
  if (clean.size() == base) return rooted ? "/" : ".";
  return clean;
}

std::string JoinPath(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  if (!name.empty()) {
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
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::string> AbsolutePath(std::string_view path) {
  if (path.starts_with('/')) return CleanPath(path);
  std::optional<std::string> cwd = WorkingDirectory();
  if (!cwd) return std::nullopt;
  return JoinPath(*cwd, path);
}

bool IsWithin(std::string_view root, std::string_view candidate) {
  if (root.empty()) return false;
  if (candidate == root) return true;
  if (root == "/") return candidate.starts_with('/');
  return candidate.size() > root.size() && candidate.starts_with(root) &&
         candidate[root.size()] == '/';
}

}  // namespace platform::http::fileserver
