// The static-file responder: answers a request with a file or a directory of the file
// system, with the conditional requests, ranges, content types and directory
// listings that browsers expect.
#pragma once

#include <string>

#include "platform/http/exchange.h"

namespace platform::http {

// Answers `ex` with the file or directory at `path` (a file system path). The
// request's own path (ex.path()) decides the redirects and the ".." check; `path`
// decides what is read. The file is opened and read afresh for this request.
asio::awaitable<void> ServeFile(Exchange& ex, std::string path);

}  // namespace platform::http
