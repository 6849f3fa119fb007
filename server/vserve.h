// The front end in production: files from "public" under the working directory, with
// the application's entry page, "public/index.html", for every path that names no
// file (the single-page fallback), so that client-side routes load directly.
//
// A request path is joined to "public", cleaned and made absolute against the
// working directory, whose path is read once, with the root. When the result lies outside the
// static root (a test on the path text; symbolic links below the root are followed when the file is
// opened) or names nothing that exists, the entry page is served; anything else, unreadable files
// included, goes to the static-file responder.
#pragma once

#include "platform/http/exchange.h"

namespace server {

// Computes the static root (the absolute, clean form of "public"), logs "static:"
// and the root, and returns the handler that serves from it. The handler keeps no
// state but the root and may serve any number of requests at once.
platform::http::Handler vserve();

}  // namespace server
