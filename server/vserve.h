// The front end in production: files from "public" under the working directory, with
// the application's entry page for every path that names no file.
#pragma once

#include "platform/http/exchange.h"

namespace server {

// Logs "static:" and the static root, and returns the handler that serves from it.
platform::http::Handler vserve();

}  // namespace server
