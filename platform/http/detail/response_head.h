// The head of an answer and how its body is framed, decided from the handler's header
// and the request alone: whether a body goes out (not for HEAD, nor for 1xx, 204 and
// 304), "Content-Length" or chunks (chunks for trailers and for a stream of unknown
// length on HTTP/1.1), and whether the connection ends after it (HTTP/1.0 without a
// length, "Connection: close" from either side). Pure functions, so that each rule can
// be checked in a table; the connection only writes what they give.
//
//   std::string out;
//   const Framing framing = AppendStreamHead(out, header, {.version = 11}, HttpDateNow());
//
// Thread-safety: any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/exchange.h"

namespace platform::http::detail {

// What the answer's framing depends on in the request.
struct RequestSide {
  unsigned version = 11;  // 10 or 11
  bool head = false;      // the method was HEAD
  bool close = false;     // the connection ends after this answer whatever it says
};

// How an answer goes out.
struct Framing {
  bool send_body = false;                 // body bytes are written at all
  bool chunked = false;                   // in chunks, with a last chunk and trailers
  std::optional<std::uint64_t> length{};  // a stream's declared "Content-Length"
  bool close = false;                     // the connection ends after the answer
  bool event_stream = false;              // "text/event-stream": no piece may wait
};

// True for the statuses whose answers never have a body: 1xx, 204 and 304.
bool NoBodyStatus(unsigned code);

// Appends the head of a whole answer with a body of `body_size` bytes, as Respond
// sends it: the status line, the handler's fields but "Transfer-Encoding" (and its
// "Content-Length", which the server writes itself, but for HEAD), "Date" unless the
// handler set one, the connection's fate, and the blank line.
Framing AppendWholeHead(std::string& out, const ResponseHeader& header, std::size_t body_size,
                        const RequestSide& request, std::string_view date);
// The same for a header whose fields the caller holds.
Framing AppendWholeHead(std::string& out, const HeaderView& header, std::size_t body_size,
                        const RequestSide& request, std::string_view date);

// Appends the head of a streamed answer, as StartBody sends it: its framing follows
// the handler's "Content-Length" when it set one and no trailers are announced, else
// chunks on HTTP/1.1 and the end of the connection on HTTP/1.0.
Framing AppendStreamHead(std::string& out, const ResponseHeader& header, const RequestSide& request,
                         std::string_view date);
// The same for a header whose fields the caller holds.
Framing AppendStreamHead(std::string& out, const HeaderView& header, const RequestSide& request,
                         std::string_view date);

// Appends the last chunk of a chunked body with its `trailers` and the blank line.
void AppendLastChunk(std::string& out, const fields& trailers);

// Writes the size line of a chunk of `size` bytes ("1a\r\n") into `buffer`; its length.
std::size_t ChunkHead(std::array<char, 24>& buffer, std::uint64_t size);

}  // namespace platform::http::detail
