/*
 * Drives a Router with requests built in memory and checks which handler ran or what the router
 * answered in its place. Each test registers handlers, builds an exchange from method, path and
 * query, runs it through Route, and then inspects two records: the string or optional the handler
 * wrote, and the response the exchange kept. The handlers here write no response, so a recorded
 * response comes from the router itself. Tables that reuse one record must clear it before each
 * case.
 */
#include "platform/http/router.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "platform/http/testkit/quiet_exchange.h"

namespace platform::http {
namespace {

// An Exchange that records the answer it is given, instead of a connection.
class RecordingExchange final : public testkit::QuietExchange {
 public:
  RecordingExchange(verb method, std::string path, std::string query)
      : path_(std::move(path)), query_(std::move(query)) {
    request_head().method(method);
    // The target is rebuilt from the parts because the router reads both: it compares the whole
    // target with "*", but matches on path(). An empty query adds no "?", so the path "*" gives
    // exactly the target "*".
    request_head().target(query_.empty() ? path_ : path_ + "?" + query_);
  }

  [[nodiscard]] std::string_view path() const override { return path_; }
  [[nodiscard]] std::string_view query() const override { return query_; }
  using QuietExchange::Respond;
  asio::awaitable<void> Respond(StringResponse response) override {
    response_ = std::move(response);
    co_return;
  }

  // Empty until Respond has run, which is how a test tells "no answer" from an empty one.
  [[nodiscard]] const std::optional<StringResponse>& response() const { return response_; }

 private:
  std::string path_;
  std::string query_;
  std::optional<StringResponse> response_;
};

// A handler that only notes that it ran.
Handler Recording(std::string name, std::string& ran) {
  // The coroutine reads both captures through the closure, which the router's table keeps, so the
  // router and the string behind `ran` must outlive the run.
  return [name = std::move(name), &ran](Exchange& /*ex*/) -> asio::awaitable<void> {
    ran = name;
    co_return;
  };
}

void Route(const Router& router, RecordingExchange& ex) {
  asio::io_context io;
  // The route is chosen in the call router(ex) itself; the coroutine it returns starts only under
  // io.run().
  auto done = asio::co_spawn(io, router(ex), asio::use_future);
  io.run();
  // Rethrows what the coroutine threw, so a failure fails the test. Called before run() it would
  // block forever, as no other thread runs the loop.
  done.get();
}

struct Case {
  verb method;
  std::string path;
  std::string query;
  std::string handler;     // the handler that must run, or empty for an answer of the router
  // Left at 0 and not checked where a handler is named.
  unsigned status = 0;     // the router's own answer
  std::string location{};  // of a redirect
};

class RouterTest : public ::testing::Test {
 protected:
  // The patterns overlap on purpose: "/static/img/x" fits three subtrees and must go to the
  // longest, while "/api" and "/exact" have no subtree, so "/api/" falls through to "/".
  RouterTest() {
    router_.Handle("/api", Recording("api", ran_));
    router_.Handle("/", Recording("root", ran_));
    router_.Handle("/static/", Recording("static", ran_));
    router_.Handle("/static/img/", Recording("img", ran_));
    router_.Handle("/exact", Recording("exact", ran_));
  }

  Router router_;
  std::string ran_;
};

TEST_F(RouterTest, ChoosesTheLongestMatchingPatternOrAnswersItself) {
  // "/static/imgs" lacks the prefix "/static/img/" and so lands on "/static/". CONNECT skips the
  // redirect: "/x/../api" is no exact pattern but starts with "/", hence root, while an empty path
  // has no matching prefix, hence 404.
  const std::vector<Case> cases = {
      {verb::get, "/api", "", "api"},
      {verb::post, "/api", "", "api"},
      {verb::get, "/api", "page=2", "api"},
      {verb::get, "/api/", "", "root"},
      {verb::get, "/api/x", "", "root"},
      {verb::get, "/apis", "", "root"},
      {verb::get, "/", "", "root"},
      {verb::get, "/users/7", "", "root"},
      {verb::get, "/exact/", "", "root"},
      {verb::get, "/static/", "", "static"},
      {verb::get, "/static/app.js", "", "static"},
      {verb::get, "/static/img/", "", "img"},
      {verb::get, "/static/img/a.png", "", "img"},
      {verb::get, "/static/imgs", "", "static"},
      // Canonical paths: 301 to the cleaned path, the query kept; no handler runs.
      {verb::get, "/x/../api", "", "", 301, "/api"},
      {verb::get, "/x/../api", "q=1&r=2", "", 301, "/api?q=1&r=2"},
      {verb::head, "//api", "", "", 301, "/api"},
      {verb::post, "/a/./b/", "", "", 301, "/a/b/"},
      {verb::get, "/a//b", "", "", 301, "/a/b"},
      {verb::get, "/..", "", "", 301, "/"},
      {verb::get, "", "", "", 301, "/"},
      {verb::get, "api", "", "", 301, "/api"},
      {verb::get, "/x/../a b", "", "", 301, "/a%20b"},
      // A subtree asked for without its slash.
      {verb::get, "/static", "", "", 301, "/static/"},
      {verb::get, "/static", "v=1", "", 301, "/static/?v=1"},
      {verb::get, "*", "", "", 400, ""},
      // CONNECT keeps its path as it stands; without one it matches nothing.
      {verb::connect, "", "", "", 404, ""},
      {verb::connect, "/x/../api", "", "root"},
      {verb::connect, "/api", "", "api"},
  };
  for (const Case& c : cases) {
    const std::string name = std::string(boost::beast::http::to_string(c.method)) + " " + c.path +
                             (c.query.empty() ? "" : "?" + c.query);
    // A name left from the previous case could let this one pass without its handler running.
    ran_.clear();
    RecordingExchange ex(c.method, c.path, c.query);
    Route(router_, ex);
    EXPECT_EQ(ran_, c.handler) << name;
    if (c.handler.empty()) {
      // Fatal, since the lines below dereference the optional.
      ASSERT_TRUE(ex.response().has_value()) << name;
      EXPECT_EQ(ex.response()->result_int(), c.status) << name;
      // An absent field reads as an empty string, so the 400 and 404 cases also check that no
      // Location is sent.
      EXPECT_EQ((*ex.response())[field::location], c.location) << name;
    } else {
      EXPECT_FALSE(ex.response().has_value()) << name;
    }
  }
}

TEST_F(RouterTest, RedirectCarriesAnHtmlNoteOnlyForGet) {
  RecordingExchange get(verb::get, "/x/../api", "");
  Route(router_, get);
  ASSERT_TRUE(get.response());
  EXPECT_EQ((*get.response())[field::content_type], "text/html; charset=utf-8");
  // The link text is the standard reason phrase of status 301.
  EXPECT_EQ(get.response()->body(), "<a href=\"/api\">Moved Permanently</a>.\n\n");

  RecordingExchange head(verb::head, "/x/../api", "");
  Route(router_, head);
  ASSERT_TRUE(head.response());
  EXPECT_EQ((*head.response())[field::content_type], "text/html; charset=utf-8");
  EXPECT_EQ(head.response()->body(), "");

  RecordingExchange post(verb::post, "/x/../api", "");
  Route(router_, post);
  ASSERT_TRUE(post.response());
  // Counted rather than read, because reading cannot tell an absent field from an empty one.
  EXPECT_EQ(post.response()->count(field::content_type), 0U);
  EXPECT_EQ(post.response()->body(), "");
}

// With only the exact "/api" there is no subtree to fall back on, so Match returns nullptr.
TEST(Router, WithoutARootPatternUnknownPathsGet404) {
  std::string ran;
  Router router;
  router.Handle("/api", Recording("api", ran));
  RecordingExchange ex(verb::get, "/elsewhere", "");
  Route(router, ex);
  EXPECT_TRUE(ran.empty());
  ASSERT_TRUE(ex.response());
  EXPECT_EQ(ex.response()->result(), status::not_found);
  EXPECT_EQ(ex.response()->body(), "404 page not found\n");
  EXPECT_EQ((*ex.response())[field::content_type], "text/plain; charset=utf-8");
  EXPECT_EQ((*ex.response())["X-Content-Type-Options"], "nosniff");
}

TEST(Router, LaterRegistrationOfAPatternReplacesTheHandler) {
  std::string ran;
  Router router;
  router.Handle("/", Recording("first", ran));
  router.Handle("/", Recording("second", ran));
  RecordingExchange ex(verb::get, "/", "");
  Route(router, ex);
  EXPECT_EQ(ran, "second");
}

// A handler that takes the routed path is given the request's own path, proven
// canonical; a CONNECT request whose path is not never reaches it.
TEST(Router, APathHandlerIsGivenOnlyCanonicalPaths) {
  struct PathCase {
    verb method;
    std::string path;
    std::optional<std::string> given;  // nullopt: the handler must not run
    unsigned status = 0;               // then the router's answer
  };
  // The same kind of path ends differently by method: GET "/a/../b" is redirected before matching,
  // while CONNECT "/sub/../site.css" matches "/" and is refused only because the handler found
  // there wants a RoutedPath.
  const std::vector<PathCase> cases = {
      {verb::get, "/", "/"},
      {verb::get, "/users/7", "/users/7"},
      {verb::head, "/dir/", "/dir/"},
      {verb::get, "/a/../b", std::nullopt, 301},
      {verb::connect, "/site.css", "/site.css"},
      {verb::connect, "/sub/../site.css", std::nullopt, 400},
      {verb::connect, "/../../etc/passwd", std::nullopt, 400},
      {verb::connect, "//site.css", std::nullopt, 400},
  };
  std::optional<std::string> given;
  Router router;
  // The second parameter selects the PathHandler overload of Handle.
  router.Handle("/", [&given](Exchange& /*ex*/, RoutedPath path) -> asio::awaitable<void> {
    // Copied, because the view is valid only while the exchange is, and `given` outlives it.
    given = std::string(path.view());
    co_return;
  });
  for (const PathCase& c : cases) {
    const std::string name = std::string(boost::beast::http::to_string(c.method)) + " " + c.path;
    given.reset();
    RecordingExchange ex(c.method, c.path, "");
    Route(router, ex);
    // Covers both outcomes: nullopt equals only nullopt, so a handler that ran by mistake fails
    // here too.
    EXPECT_EQ(given, c.given) << name;
    if (!c.given) {
      ASSERT_TRUE(ex.response()) << name;
      EXPECT_EQ(ex.response()->result_int(), c.status) << name;
    }
    // Every 400 case expects nullopt, so the assertion above has already made sure of a response.
    if (c.status == 400) {
      EXPECT_EQ(ex.response()->body(), "invalid URL path\n") << name;
      EXPECT_EQ((*ex.response())["X-Content-Type-Options"], "nosniff") << name;
    }
  }
}

}  // namespace
}  // namespace platform::http
