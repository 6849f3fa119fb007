// The static-file responder: answers a request with a file or a directory of the file
// system, with the conditional requests, ranges, content types and directory
// listings that browsers expect.
//
//   co_await platform::http::ServeFile(ex, "public/index.html");
//
// The steps, in order: a ".." element in the request's path gives 400 "invalid URL
// path"; a request path ending in "/index.html" is redirected to "./"; a file that
// cannot be opened gives 404, 403 or 500; a directory asked for without a trailing
// "/" is redirected to its name with one, and is otherwise answered with its
// index.html or an HTML listing; a file is answered with "Last-Modified", the
// preconditions of RFC 7232 (judged on the modification time, to the second; no
// entity tags), a "Content-Type" by extension or sniffed, and the byte ranges of
// RFC 7233. Error answers are plain text with "X-Content-Type-Options: nosniff".
//
// Every request sees the files as they are at that moment: the thread's OpenFiles keeps
// descriptors, and the bytes of small files, only while it can vouch that they are
// unchanged. Larger files go out through Exchange::WriteFile, never read whole into
// memory.
//
// Thread-safety: any number of requests may be answered at once, on any threads.
#pragma once

#include <optional>
#include <string>

#include "platform/http/exchange.h"

namespace platform::http::fileserver {

// Answers `ex` with the file or directory at `path` (a file system path). The
// request's own path (ex.path()) decides the redirects and the ".." check; `path`
// decides what is read, as it is when the request is answered.
asio::awaitable<void> ServeFile(Exchange& ex, std::string path);

// As ServeFile, except that when nothing exists at `path` (following links), the
// file at `fallback` is answered in its place, as ServeFile(ex, *fallback) would.
// One open decides both, where a status query first and an open after it would
// take two look-ups of the same path.
asio::awaitable<void> ServeFileOr(Exchange& ex, std::string path,
                                  std::optional<std::string> fallback);

}  // namespace platform::http::fileserver
