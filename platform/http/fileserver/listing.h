// The HTML listing of a directory that has no index page:
//
//   <pre>
//   <a href="a%20b.txt">a b.txt</a>
//   <a href="sub/">sub/</a>
//   </pre>
//
// Entries in ascending byte order of their names; a directory's name ends in "/".
// The reference is the name escaped for a URL path, the text the name escaped for
// HTML. Thread-safety: any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.h"
#include "platform/posix/unique_fd.h"

namespace platform::http::fileserver {

using posix::UniqueFd;

struct DirectoryEntry {
  std::string name;
  bool is_directory = false;
};

// The entries of the open directory `dir`, without "." and "..", in no particular
// order; a failure when it cannot be read. Takes over `dir`.
[[nodiscard]] Error ReadDirectory(UniqueFd dir, std::vector<DirectoryEntry>& entries);

// The listing page of `entries`, which it sorts.
std::string DirectoryListing(std::vector<DirectoryEntry> entries);

// `segment` percent-encoded for a relative URL path: everything but the unreserved
// characters and the sub-delimiters that are safe in a path and an HTML attribute,
// so that "?", "#", "%", "&" and spaces stay part of the name. A ":" before any "/"
// gets a "./" in front, so that the reference cannot read as a scheme.
std::string UrlPathEscape(std::string_view segment);

}  // namespace platform::http::fileserver
