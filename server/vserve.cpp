#include "server/vserve.h"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/http/fileserver/file_path.h"
#include "platform/http/fileserver/file_server.h"
#include "platform/http/url.h"
#include "platform/log/log.h"

namespace server {
namespace {

namespace http = platform::http;
namespace files = platform::http::fileserver;

constexpr const char* kEntryPage = "public/index.html";

// What the handler reads once, when it is made.
struct StaticRoot {
  // The absolute, clean form of "public"; empty when it could not be computed.
  std::string root;
  // The working directory's path, for the containment check of a path that needs
  // cleaning. The process never changes its working directory, so its path text
  // changes only when that directory itself is renamed or moved under the running
  // server, which the check's answer does not depend on. Asking for it per request
  // cost a getcwd per request.
  std::optional<std::string> cwd;
};

// The file that a request path names under "public", absolute against the working
// directory and cleaned; nullopt when that cannot be computed.
std::optional<std::string> Candidate(std::string_view request_path,
                                     const std::optional<std::string>& cwd) {
  // The router hands over only paths that start with "/".
  if (!request_path.empty()) request_path.remove_prefix(1);
  if (!cwd) return std::nullopt;
  std::string path;
  path.reserve(cwd->size() + 8 + request_path.size());
  path = *cwd;
  // "<cwd>/public/<rest>" cleaned once is what joining "public" and the rest, then
  // the working directory and that, gives (the working directory is absolute, and
  // cleaning an absolute path step by step or at once ends the same); it saves two
  // cleanings and three strings per request.
  path += "/public/";
  path += request_path;
  return http::CleanPath(path);
}

// The file that a request path names, as a path from the working directory
// ("public/..."), so that opening it walks from there and not from "/" through every
// directory above; nullopt when it lies outside "public" or cannot be computed.
std::optional<std::string> FileFor(std::string_view request_path, const StaticRoot& root) {
  if (!root.cwd) return std::nullopt;
  if (http::IsCanonicalPath(request_path)) {
    // No element is empty, "." or "..": the path stays within "public" as it stands,
    // and cleaning it would only drop a trailing "/". Every path the router hands on
    // but CONNECT's is canonical.
    std::string_view rest = request_path.substr(1);
    if (rest.ends_with('/')) rest.remove_suffix(1);
    std::string path;
    path.reserve(7 + rest.size());
    path = "public";
    if (!rest.empty()) {
      path += '/';
      path += rest;
    }
    return path;
  }
  std::optional<std::string> candidate = Candidate(request_path, root.cwd);
  if (!candidate || !files::IsWithin(root.root, *candidate)) return std::nullopt;
  const std::string_view cwd = *root.cwd;
  candidate->erase(0, cwd == "/" ? 1 : cwd.size() + 1);
  return candidate;
}

// One request. Hands back the responder's coroutine (see exchange.h): the root is
// read only here, before that coroutine starts, and it owns the paths it is given.
http::asio::awaitable<void> ServeStatic(http::Exchange& ex, const StaticRoot& root) {
  std::optional<std::string> file = FileFor(ex.path(), root);
  if (!file) return files::ServeFile(ex, kEntryPage);
  // A file that does not exist (following links) gets the entry page; any other
  // outcome of opening it, success or failure, is the responder's to answer.
  // Deciding that by the open itself saves a status query of the same path.
  return files::ServeFileOr(ex, std::move(*file), kEntryPage);
}

}  // namespace

http::Handler vserve() {
  std::optional<std::string> cwd = files::WorkingDirectory();
  std::string root = cwd ? files::JoinPath(*cwd, "public") : std::string();
  platform::log::println("static:", root);
  auto state = std::make_shared<const StaticRoot>(StaticRoot{std::move(root), std::move(cwd)});
  return [state](http::Exchange& ex) { return ServeStatic(ex, *state); };
}

}  // namespace server
