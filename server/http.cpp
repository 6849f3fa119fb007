#include "server/http.h"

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

  http::Router router;
  router.Handle("/api", helloHandler);
  if (!platform::env::Get("DEVMODE").empty()) {
    log::println("Developer mode");
    router.Handle("/", http::proxy::NewSingleHostReverseProxy({"localhost", 3000}));
  } else {
    log::println("Production");
    router.Handle("/", vserve());
  }

  log::println("Server Starting at :", port);
  if (taken.error) return std::move(taken.error);
  return http::Serve(std::move(taken.listener), router);
}

}  // namespace server
