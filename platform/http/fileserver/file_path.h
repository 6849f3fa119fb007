// Lexical path handling for the static handler: joining, absolute paths against the
// working directory, and the containment test, on CleanPath of url.h. Nothing here
// touches the file system apart from WorkingDirectory, and no symbolic link is
// resolved: the tests look at the path text only.
//
//   JoinPath("public", "x/../y")       == "public/y"
//   IsWithin("/srv/public", "/srv/publicity") == false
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

// `path` made absolute against the working directory and cleaned; nullopt when the
// working directory is needed and cannot be determined.
std::optional<std::string> AbsolutePath(std::string_view path);

// True when `candidate` is `root` or lies below it ("root/..."). An empty root
// contains nothing.
bool IsWithin(std::string_view root, std::string_view candidate);

}  // namespace platform::http::fileserver
