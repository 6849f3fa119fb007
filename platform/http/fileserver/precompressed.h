// The precompressed forms of a file that a front end's build puts beside it
// ("app.js.br", "app.js.gz"), looked up for each request as the file itself is.
//
//   Precompressed found = FindPrecompressed("public/app.js", file.status, accepted);
//   if (found.fd.valid()) { ...send found.fd with Content-Encoding: CodingName(found.coding) }
//   if (found.exists) { ...Vary: Accept-Encoding }
//
// A form counts only when it is a regular file (following links) whose modification
// time is not older than the file's: an older one is left from an earlier build.
//
// Thread-safety: any thread.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/http/fileserver/encoding.h"
#include "platform/posix/unique_fd.h"

namespace platform::http::fileserver {

struct Precompressed {
  // The form to send, open, when the request accepts one that counts; else invalid.
  posix::UniqueFd fd;
  struct stat status {};
  Coding coding = Coding::kBr;
  // True when any form counts, accepted or not: the answer depends on Accept-Encoding.
  bool exists = false;
};

// The best form of the file at `path` (with status `original`) among those `accepted`.
Precompressed FindPrecompressed(const std::string& path, const struct stat& original,
                                const AcceptedCodings& accepted);

}  // namespace platform::http::fileserver
