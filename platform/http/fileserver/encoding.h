// Content codings a request accepts (RFC 7231, section 5.3.4), for choosing a
// precompressed file ("app.js.br", "app.js.gz") to send in place of the one asked for.
//
//   const AcceptedCodings accepted = AcceptedCodingsOf(request);
//   for (std::size_t i = 0; i < accepted.count; ++i) Try(accepted.best_first[i]);
//
// Only the codings this server can send from a file are judged: br and gzip ("x-gzip"
// counts as gzip). A coding is accepted when its q-value is above 0, given by its own
// name or else by "*"; of two with equal q-values, br comes first. A request without
// "Accept-Encoding" accepts neither, and an element whose q-value is malformed counts
// as not written.
//
// Thread-safety: any thread.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "platform/http/exchange.h"

namespace platform::http::fileserver {

enum class Coding { kBr, kGzip };

struct AcceptedCodings {
  // The accepted codings, best first; `count` of `best_first` hold one.
  std::array<Coding, 2> best_first{Coding::kBr, Coding::kGzip};
  std::size_t count = 0;
};

// The accepted codings of the comma-separated elements of one or more
// "Accept-Encoding" values.
AcceptedCodings AcceptedCodingsOf(const RequestHeader& request);

// "br" or "gzip", as the "Content-Encoding" field names it.
std::string_view CodingName(Coding coding);
// ".br" or ".gz", the suffix of the file that holds the coded bytes.
std::string_view CodingSuffix(Coding coding);

}  // namespace platform::http::fileserver
