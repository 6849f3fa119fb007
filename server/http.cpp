#include "server/http.h"

#include <string>

#include "platform/env/env.h"
#include "platform/http/proxy/reverse_proxy.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/log/log.h"
#include "server/vserve.h"

namespace server {

platform::Error Start() {
  namespace http = platform::http;
  namespace log = platform::log;

  http::Router router;
  if (!platform::env::Get("DEVMODE").empty()) {
    log::println("Developer mode");
    router.Handle("/", http::NewSingleHostReverseProxy({"localhost", 3000}));
  } else {
    log::println("Production");
    router.Handle("/", vserve());
  }

  const std::string port = platform::env::Get("PORT", "8080");
  log::println("Server Starting at :", port);
  return http::ListenAndServe(":" + port, router);
}

}  // namespace server
