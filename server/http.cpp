#include "server/http.h"

#include <string>

#include "core/demo.h"
#include "core/session.h"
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

  // The router is filled after the database steps, whose lines come first, but the
  // port is taken before them.
  http::Router router;
  http::Server listener([&router](http::Exchange& ex) { return router(ex); });
  const std::string port = platform::env::Get("PORT", "8080");
  platform::Error listen_failure = listener.Listen(":" + port);
  if (!listen_failure) {
    if (platform::env::Get("KEEPUSERS").empty()) core::Demo(c);
    CreateAdministrator();
  }

  router.Handle("/api", helloHandler);
  if (!platform::env::Get("DEVMODE").empty()) {
    log::println("Developer mode");
    router.Handle("/", http::proxy::NewSingleHostReverseProxy({"localhost", 3000}));
  } else {
    log::println("Production");
    router.Handle("/", vserve());
  }

  log::println("Server Starting at :", port);
  if (listen_failure) return listen_failure;
  return listener.Serve();
}

}  // namespace server
