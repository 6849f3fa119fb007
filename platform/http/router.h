// Router: chooses the handler of a request by its path.
//
//   http::Router router;
//   router.Handle("/api", helloHandler);  // the path "/api" and nothing else
//   router.Handle("/", frontEnd);         // every path below "/" ("/" is a subtree)
//   http::ListenAndServe(":8080", router);
//
// A pattern that ends in "/" names a subtree, any other an exact path; of the
// patterns that match, the longest wins. Before matching, a path that is not in
// canonical form (see CanonicalPath) is answered with 301 to its canonical form, the
// query kept. A subtree pattern "/tree/" also answers "/tree" with 301 to "/tree/"
// unless "/tree" is registered itself. CONNECT requests are matched on their path as
// it stands. A request that matches nothing gets 404 "404 page not found"; one for
// the target "*" gets 400.
//
// A handler may take the request's path as a RoutedPath, the router's proof that the
// path is canonical; a CONNECT request whose path is not is answered 400 "invalid URL
// path" instead of reaching it.
//
// Thread-safety: register every pattern before serving; once serving, a Router (and
// every copy of it, which shares its table) is only read and may be used by any
// number of connections at once.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/http/exchange.h"

namespace platform::http {

class Router;

// A request path in canonical form (see IsCanonicalPath): it starts with "/" and holds
// no empty, "." or ".." element but for a trailing "/", so joined below a folder it names
// something in that folder. Only a Router makes one, from the exchange's own path, and
// it is valid while that exchange is.
class RoutedPath {
 public:
  [[nodiscard]] std::string_view view() const { return path_; }

 private:
  friend class Router;
  explicit RoutedPath(std::string_view path) : path_(path) {}
  std::string_view path_;
};

// A request handler that is given the request's path proven canonical.
using PathHandler = std::function<asio::awaitable<void>(Exchange&, RoutedPath)>;

class Router {
 public:
  Router();

  // Registers `handler` for `pattern`, which starts with "/". A pattern registered
  // twice keeps the later handler.
  void Handle(std::string pattern, Handler handler);
  void Handle(std::string pattern, PathHandler handler);

  // Routes one request; a Router is itself a Handler.
  asio::awaitable<void> operator()(Exchange& ex) const;

 private:
  struct Table;
  std::shared_ptr<Table> table_;
};

// Answers 404 "404 page not found" as plain text.
asio::awaitable<void> NotFound(Exchange& ex);

// Answers with a redirect to `location` and status `code`, with the short HTML note
// that browsers show for a GET.
asio::awaitable<void> Redirect(Exchange& ex, std::string location, status code);

}  // namespace platform::http
