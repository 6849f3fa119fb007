// Lexical path handling for the static handler's settings: joining, on CleanPath of
// url.h, and the working directory. Nothing here touches the file system apart from
// WorkingDirectory, and no symbolic link is resolved.
//
//   JoinPath("public", "x/../y")       == "public/y"
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/http/url.h"

namespace platform::http::fileserver {

// `dir` and `name` joined by "/" and cleaned. An empty `name` gives `dir` cleaned.
std::string JoinPath(std::string_view dir, std::string_view name);

// The process's working directory, read afresh on every call; nullopt when it
// cannot be determined (for example when it was removed).
std::optional<std::string> WorkingDirectory();

}  // namespace platform::http::fileserver
