// URL paths as the server, the router and the handlers read and write them.
//
//   CleanPath("a//b/../c/")         // "a/c"
//   CanonicalPath("/x/../api")      // "/api"
//   EscapePath("/a b")              // "/a%20b"
//
// All functions are pure and may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::http {

// The shortest path naming the same thing by lexical rules alone: repeated "/"
// merged, "." elements dropped, ".." elements resolved against the element before
// them (at the root they vanish), no trailing "/". An empty path gives ".". For file
// paths as much as for URL paths; nothing is looked up.
std::string CleanPath(std::string_view path);

// The canonical form of a request path, which the router redirects to: CleanPath of
// the path with a leading "/" added when missing, keeping a trailing "/". "" gives "/".
std::string CanonicalPath(std::string_view path);
// True when CanonicalPath(path) == path, found without making a copy.
bool IsCanonicalPath(std::string_view path);

// Percent-decodes a URL path; nullopt when an escape is malformed ("%zz", "%4").
std::optional<std::string> UnescapePath(std::string_view escaped);
// The same into `out`, reusing its storage; false when an escape is malformed.
bool UnescapePathTo(std::string_view escaped, std::string& out);

// Escapes a decoded path for use in a URL: everything but letters, digits and
// "-_.~$&+,/:;=@" becomes %XX.
std::string EscapePath(std::string_view path);

}  // namespace platform::http
