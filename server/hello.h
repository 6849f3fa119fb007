// The users endpoint "/api": every stored user as indented JSON.
//
// Every method gets the listing (HEAD its headers alone): status 200,
// "Content-Type: application/json", the users in the store's order with every "pwd"
// entry left out, or null when there is none, and a newline. The listing runs on the
// blocking pool, with a Session of server::c of its own that is released on every
// way out, so a slow database holds up no other connection. A failed listing throws
// out of the handler before any byte is written: the HTTP server then logs it
// ("http: panic serving ...") and closes the connection without an answer.
#pragma once

#include "platform/http/exchange.h"

namespace server {

platform::http::asio::awaitable<void> helloHandler(platform::http::Exchange& ex);

}  // namespace server
