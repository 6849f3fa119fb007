#include "platform/http/fileserver/file_path.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace platform::http::fileserver {

std::string CleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> elements;
  std::size_t begin = 0;
  while (begin <= path.size()) {
    std::size_t end = path.find('/', begin);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(begin, end - begin);
    if (element.empty() || element == ".") {
      // nothing to keep
    } else if (element == "..") {
      if (!elements.empty() && elements.back() != "..") {
        elements.pop_back();
      } else if (!rooted) {
        elements.push_back(element);  // a relative path may climb above its start
      }
    } else {
      elements.push_back(element);
    }
    begin = end + 1;
  }

  if (elements.empty()) return rooted ? "/" : ".";
  std::string clean;
  if (rooted) clean.push_back('/');
  for (std::size_t i = 0; i < elements.size(); ++i) {
    if (i > 0) clean += '/';
    clean += elements[i];
  }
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
