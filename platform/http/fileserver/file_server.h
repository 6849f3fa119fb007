// The static-file responder: answers a request with a file or a directory below a
// folder, with the conditional requests, ranges, content types and directory listings
// that browsers expect.
//
//   const FileRoot root{.folder = "public", .entry_page = "public/index.html"};
//   OpenFiles files;  // the event loop's own
//   router.Handle("/", [&root, &files](Exchange& ex, RoutedPath path) {
//     return ServeFile(ex, root, files, path);
//   });
//
// The request path, canonical as the router proved it, is joined below the folder as
// it stands: it names nothing above the folder (symbolic links inside are followed).
// The steps, in order: a request path ending in "/index.html" is redirected to "./";
// a path that names nothing (following links) is answered with the entry page when
// the root has one; a file that cannot be opened gives 404, 403 or 500; a directory
// asked for without a trailing "/" is redirected to its name with one, and is
// otherwise answered with its index.html or an HTML listing; a file is answered with
// "Last-Modified", the preconditions of RFC 7232 (judged on the modification time, to
// the second; no entity tags), a "Content-Type" by extension or sniffed, and the byte
// ranges of RFC 7233. Where a precompressed form lies beside the file ("app.js.br",
// "app.js.gz"; see precompressed.h) and the request accepts it, that form's bytes are
// sent in its place, with "Content-Encoding" and the file's own type, and every answer
// for such a file carries "Vary: Accept-Encoding"; the entry page standing in for a
// missing file and a form asked for by its own name are sent as they are. Error
// answers are plain text with "X-Content-Type-Options: nosniff".
//
// Every request sees the file as it is at that moment: what its path names is as at
// the start of the request (OpenFiles hands out a kept descriptor only for the same
// file), its status is taken afresh, and its bytes go out through Exchange::WriteFile,
// never kept or read whole into memory.
//
// Thread-safety: any number of requests may be answered at once, on any threads.
#pragma once

#include <optional>
#include <string>

#include "platform/http/exchange.h"
#include "platform/http/fileserver/open_files.h"
#include "platform/http/router.h"

namespace platform::http::fileserver {

// Where request paths lead, fixed when the server starts.
struct FileRoot {
  // The folder that request paths are joined below; a relative one is opened from
  // the working directory of each moment.
  std::string folder;
  // The file answered for a path that names nothing (the single-page fallback).
  std::optional<std::string> entry_page;
};

// Answers `ex` with what `path` names below `root`, opening files through `files`,
// which belongs to the event loop that serves `ex`. `root` must outlive the returned
// coroutine.
asio::awaitable<void> ServeFile(Exchange& ex, const FileRoot& root, OpenFiles& files,
                                RoutedPath path);

}  // namespace platform::http::fileserver
