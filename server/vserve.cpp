#include "server/vserve.h"

#include <memory>
#include <optional>
#include <string>

#include "platform/http/fileserver/file_path.h"
#include "platform/http/fileserver/file_server.h"
#include "platform/log/log.h"

namespace server {

namespace http = platform::http;
namespace files = platform::http::fileserver;

http::PathHandler vserve() {
  const std::optional<std::string> cwd = files::WorkingDirectory();
  platform::log::println("static:", cwd ? files::JoinPath(*cwd, "public") : std::string());
  // Relative, so that opening a file walks from the working directory and not from "/"
  // through every directory above it.
  auto root = std::make_shared<const files::FileRoot>(
      files::FileRoot{.folder = "public", .entry_page = "public/index.html"});
  return [root](http::Exchange& ex, http::RoutedPath path) {
    return files::ServeFile(ex, *root, path);
  };
}

}  // namespace server
