#include "server/http.h"

#include <functional>
#include <string>
#include <utility>

#include "core/demo.h"
#include "core/user_service.h"
#include "platform/env/env.h"
#include "platform/http/proxy/reverse_proxy.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/log/log.h"
#include "server/hello.h"
#include "server/vserve.h"

namespace server {

core::Core c;

namespace {

// The administrator account, once more, with its own password. Demo has normally
// just stored "admin", so this is refused and the account keeps DEMOPWD; the refusal
// is expected and not logged.
void CreateAdministrator() {
  const core::Session session = c.Session();
  const core::usersvc::Service users = session.UserService();
  const std::string email = "admin@" + std::string(core::kDemoDomain);
  (void)users.NewUser("admin", "Administration account", email, platform::env::Get("ADMINPWD"));
}

}  // namespace

platform::Error Start() {
  namespace http = platform::http;
  namespace log = platform::log;

  // The port is taken before the database steps, so that a start that cannot listen
  // changes nothing there.
  const std::string port = platform::env::Get("PORT", "8080");
  http::Listening taken = http::Listen(":" + port);
  if (!taken.error) {
    if (platform::env::Get("KEEPUSERS").empty()) core::Demo(c);
    CreateAdministrator();
  }

  // Each event loop gets a router of its own, whose front end may keep state of that
  // loop's.
  std::function<http::Router()> make_router;
  if (!platform::env::Get("DEVMODE").empty()) {
    log::println("Developer mode");
    make_router = [proxy = http::proxy::NewSingleHostReverseProxy({"localhost", 3000})] {
      http::Router router;
      router.Handle("/api", helloHandler);
      router.Handle("/", proxy);
      return router;
    };
  } else {
    log::println("Production");
    make_router = [make_files = vserve()] {
      http::Router router;
      router.Handle("/api", helloHandler);
      router.Handle("/", make_files());
      return router;
    };
  }

  log::println("Server Starting at :", port);
  if (taken.error) return std::move(taken.error);
  // ACCESSLOG: one log line per answered request.
  const http::LoopSettings settings{.access_log = !platform::env::Get("ACCESSLOG").empty()};
  return http::Serve(
      std::move(taken.listener), [&make_router]() -> http::Handler { return make_router(); },
      settings);
}

}  // namespace server
