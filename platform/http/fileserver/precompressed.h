// The precompressed forms of a file that a front end's build puts beside it
// ("app.js.br", "app.js.gz"), looked up for each request as the file itself is.
//
//   Precompressed found = FindPrecompressed(files, "public/app.js", file.status, accepted, flags);
//   if (found.file.fd) { ...send it with Content-Encoding: CodingName(found.coding) }
//   if (found.exists) { ...Vary: Accept-Encoding }
//
// A form counts only when it is a regular file (following links) whose modification
// time is not older than the file's, to the second: an older one is left from an
// earlier build.
//
// Thread-safety: any thread.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/http/fileserver/encoding.h"
#include "platform/http/fileserver/open_files.h"

namespace platform::http::fileserver {

struct Precompressed {
  // The form to send, open, when the request accepts one that counts; else no `fd`.
  OpenFiles::Opened file;
  Coding coding = Coding::kBr;
  // True when any form counts, accepted or not: the answer depends on Accept-Encoding.
  bool exists = false;
};

// The best form of the file at `path` (with status `original`) among those `accepted`,
// opened through `files` with `flags`.
Precompressed FindPrecompressed(OpenFiles::Lookup& files, const std::string& path,
                                const struct stat& original, const AcceptedCodings& accepted,
                                int flags);

}  // namespace platform::http::fileserver
