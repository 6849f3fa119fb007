#include "platform/http/router.h"

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "platform/http/html.h"
#include "platform/http/url.h"

namespace platform::http {
namespace {

std::string WithQuery(std::string_view path, std::string_view query) {
  std::string location = EscapePath(path);
  if (!query.empty()) {
    location += '?';
    location += query;
  }
  return location;
}

// "*" names the server itself, which only OPTIONS may ask about.
asio::awaitable<void> RefuseAsterisk(Exchange& ex) {
  StringResponse response{status::bad_request, ex.request().version()};
  response.set(field::connection, "close");
  co_await ex.Respond(std::move(response));
}

// Only a CONNECT request reaches a handler with a path that is not canonical.
asio::awaitable<void> RefusePath(Exchange& ex) {
  StringResponse response{status::bad_request, ex.request().version()};
  response.set(field::content_type, "text/plain; charset=utf-8");
  response.set("X-Content-Type-Options", "nosniff");
  response.body() = "invalid URL path\n";
  co_await ex.Respond(std::move(response));
}

}  // namespace

struct Router::Table {
  // One of the two is set.
  struct Route {
    Handler handler;
    PathHandler path_handler;
  };
  // Every pattern, exact and subtree alike, for the exact lookup.
  std::map<std::string, Route, std::less<>> patterns;
  // The subtree patterns, longest first, for the prefix lookup.
  std::vector<std::pair<std::string, const Route*>> subtrees;
  // "/tree" for every subtree pattern "/tree/" whose bare name is not registered.
  std::set<std::string, std::less<>> wants_slash;

  // The route of the longest pattern matching `path`, or nullptr.
  [[nodiscard]] const Route* Match(std::string_view path) const {
    if (const auto exact = patterns.find(path); exact != patterns.end()) return &exact->second;
    for (const auto& [prefix, handler] : subtrees) {
      if (path.starts_with(prefix)) return handler;
    }
    return nullptr;
  }

  // Recomputes the lookups that derive from `patterns`.
  void Index() {
    subtrees.clear();
    wants_slash.clear();
    for (const auto& [name, registered] : patterns) {
      if (!name.ends_with('/')) continue;
      subtrees.emplace_back(name, &registered);
      const std::string bare = name.substr(0, name.size() - 1);
      if (!bare.empty() && !patterns.contains(bare)) wants_slash.insert(bare);
    }
    std::stable_sort(subtrees.begin(), subtrees.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  }
};

Router::Router() : table_(std::make_shared<Table>()) {}

void Router::Handle(std::string pattern, Handler handler) {
  table_->patterns.insert_or_assign(std::move(pattern), Table::Route{std::move(handler), {}});
  table_->Index();
}

void Router::Handle(std::string pattern, PathHandler handler) {
  table_->patterns.insert_or_assign(std::move(pattern), Table::Route{{}, std::move(handler)});
  table_->Index();
}

// Hands back the chosen handler's coroutine (see exchange.h). The table is only read
// here, before the answer starts.
asio::awaitable<void> Router::operator()(Exchange& ex) const {
  const Table& table = *table_;
  const std::string_view path = ex.path();

  if (ex.request().target() == "*") return RefuseAsterisk(ex);
  const bool canonical = IsCanonicalPath(path);
  // CONNECT names an authority, not a path: no canonical form is imposed on it.
  if (ex.request().method() != verb::connect && !canonical) {
    std::string location = CanonicalPath(path);
    if (table.wants_slash.contains(location)) location += '/';
    return Redirect(ex, WithQuery(location, ex.query()), status::moved_permanently);
  }
  if (table.wants_slash.contains(path)) {
    return Redirect(ex, WithQuery(std::string(path) + "/", ex.query()), status::moved_permanently);
  }
  const Table::Route* route = table.Match(path);
  if (route == nullptr) return NotFound(ex);
  if (route->handler) return route->handler(ex);
  if (!canonical) return RefusePath(ex);
  return route->path_handler(ex, RoutedPath(path));
}

asio::awaitable<void> NotFound(Exchange& ex) {
  StringResponse response{status::not_found, ex.request().version()};
  response.set(field::content_type, "text/plain; charset=utf-8");
  response.set("X-Content-Type-Options", "nosniff");
  response.body() = "404 page not found\n";
  co_await ex.Respond(std::move(response));
}

asio::awaitable<void> Redirect(Exchange& ex, std::string location, status code) {
  StringResponse response{code, ex.request().version()};
  const verb method = ex.request().method();
  if (method == verb::get || method == verb::head) {
    response.set(field::content_type, "text/html; charset=utf-8");
  }
  if (method == verb::get) {
    response.body() = "<a href=\"" + HtmlEscape(location) + "\">" +
                      std::string(boost::beast::http::obsolete_reason(code)) + "</a>.\n\n";
  }
  response.set(field::location, location);
  co_await ex.Respond(std::move(response));
}

}  // namespace platform::http
