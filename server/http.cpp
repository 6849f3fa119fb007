#include "server/http.h"

#include <cstdlib>
#include <string>

#include "platform/http/proxy/reverse_proxy.h"
#include "platform/http/router.h"
#include "platform/http/server.h"
#include "platform/log/log.h"
#include "server/vserve.h"

namespace server {
namespace {

// An environment variable; unset and empty mean the same.
std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::string() : std::string(value);
}

}  // namespace

platform::Error Start() {
  namespace http = platform::http;
  namespace log = platform::log;

  http::Router router;
  if (!Env("DEVMODE").empty()) {
    log::println("Developer mode");
    router.Handle("/", http::NewSingleHostReverseProxy({"localhost", 3000}));
  } else {
    log::println("Production");
    router.Handle("/", vserve());
  }

  std::string port = Env("PORT");
  if (port.empty()) port = "8080";
  log::println("Server Starting at :", port);
  return http::ListenAndServe(":" + port, router);
}

}  // namespace server
