// The front end in production: files from "public" under the working directory, with
// the application's entry page, "public/index.html", for every path that names no
// file (the single-page fallback), so that client-side routes load directly.
#pragma once

#include "platform/http/router.h"

namespace server {

// Logs "static:" and the absolute path of "public", and returns the handler that
// serves from it. The handler may serve any number of requests at once.
platform::http::PathHandler vserve();

}  // namespace server
