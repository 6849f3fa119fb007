#include "platform/http/router.h"

#include <algorithm>
#include <map>
#include <vector>

#include "platform/http/url.h"

namespace platform::http {
namespace {

std::string HtmlEscape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&#34;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string WithQuery(std::string path, std::string_view query) {
  std::string location = EscapePath(path);
  if (!query.empty()) {
    location += '?';
    location += query;
  }
  return location;
}

}  // namespace

struct Router::Table {
  // Every pattern, exact and subtree alike, for the exact lookup.
  std::map<std::string, Handler, std::less<>> patterns;
  // The subtree patterns, longest first, for the prefix lookup.
  std::vector<std::pair<std::string, const Handler*>> subtrees;

  // The handler of the longest pattern matching `path`, or nullptr.
  [[nodiscard]] const Handler* Match(std::string_view path) const {
    if (const auto exact = patterns.find(path); exact != patterns.end()) return &exact->second;
    for (const auto& [prefix, handler] : subtrees) {
      if (path.starts_with(prefix)) return handler;
    }
    return nullptr;
  }

  // True when `path` + "/" is a subtree pattern and `path` itself is not registered.
  [[nodiscard]] bool WantsSlash(std::string_view path) const {
    if (path.empty() || path.back() == '/' || patterns.contains(path)) return false;
    return patterns.contains(std::string(path) + "/");
  }
};

Router::Router() : table_(std::make_shared<Table>()) {}

void Router::Handle(std::string pattern, Handler handler) {
  Table& table = *table_;
  table.patterns.insert_or_assign(pattern, std::move(handler));
  table.subtrees.clear();
  for (const auto& [name, registered] : table.patterns) {
    if (name.ends_with('/')) table.subtrees.emplace_back(name, &registered);
  }
  std::stable_sort(table.subtrees.begin(), table.subtrees.end(),
                   [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
}

asio::awaitable<void> Router::operator()(Exchange& ex) const {
  // Keeps the table alive for the whole request, whatever happens to this Router.
  const std::shared_ptr<const Table> table = table_;
  const std::string_view path = ex.path();

  if (ex.request().method() == verb::connect) {
    // CONNECT names an authority, not a path: no canonical form is imposed.
    if (table->WantsSlash(path)) {
      co_await Redirect(ex, WithQuery(std::string(path) + "/", ex.query()),
                        status::moved_permanently);
      co_return;
    }
    if (const Handler* handler = table->Match(path)) {
      co_await (*handler)(ex);
    } else {
      co_await NotFound(ex);
    }
    co_return;
  }

  std::string canonical = CleanPath(path);
  if (table->WantsSlash(canonical)) {
    co_await Redirect(ex, WithQuery(canonical + "/", ex.query()), status::moved_permanently);
    co_return;
  }
  if (canonical != path) {
    co_await Redirect(ex, WithQuery(std::move(canonical), ex.query()), status::moved_permanently);
    co_return;
  }
  if (const Handler* handler = table->Match(path)) {
    co_await (*handler)(ex);
  } else {
    co_await NotFound(ex);
  }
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
  response.set(field::location, std::move(location));
  co_await ex.Respond(std::move(response));
}

}  // namespace platform::http
