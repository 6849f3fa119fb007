#include "server/http.h"

#include <string>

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

  CreateAdministrator();
  http::Router router;
  router.Handle("/api", helloHandler);
  if (!platform::env::Get("DEVMODE").empty()) {
    log::println("Developer mode");
    router.Handle("/", http::proxy::NewSingleHostReverseProxy({"localhost", 3000}));
  } else {
    log::println("Production");
    router.Handle("/", vserve());
  }

  const std::string port = platform::env::Get("PORT", "8080");
  log::println("Server Starting at :", port);
  return http::ListenAndServe(":" + port, router);
}

}  // namespace server
