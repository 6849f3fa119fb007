// An upstream's answer as the reverse proxy reads it: bytes fed to ResponseParser in
// pieces of any size, the unconsumed rest kept for the next piece, and the body taken
// out as it is parsed. A complete answer's body must have the length its header
// declares, and trailers come only after a chunked body.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string>
#include <string_view>

#include <fuzzer/FuzzedDataProvider.h>
#include <boost/beast/http/error.hpp>

#include "fuzz/require.h"
#include "platform/http/proxy/detail/response_parser.h"

namespace {

using fuzz::Require;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const bool head_request = input.ConsumeBool();
  std::size_t piece = input.ConsumeIntegralInRange<std::size_t>(1, 4096);
  const std::string wire = input.ConsumeRemainingBytesAsString();
  // At most 64 pieces: the parser takes a header only whole, so each piece makes it
  // read the header anew, and tiny pieces of a long header would take quadratic time.
  piece = std::max(piece, wire.size() / 64 + 1);

  platform::http::proxy::detail::ResponseParser parser(head_request);
  std::string_view rest = wire;
  std::string pending;
  std::uint64_t body_size = 0;
  while (!parser.is_done() && !rest.empty()) {
    const std::size_t n = std::min(piece, rest.size());
    pending.append(rest.substr(0, n));
    rest.remove_prefix(n);
    boost::system::error_code ec;
    // As the proxy does: feed what is buffered until the parser wants more or fails.
    while (!pending.empty() && !parser.is_done()) {
      const std::size_t used = parser.put(boost::asio::buffer(pending), ec);
      Require(used <= pending.size());
      pending.erase(0, used);
      if (ec || used == 0) break;
    }
    body_size += parser.body().size();
    parser.body().clear();
    if (ec && ec != boost::beast::http::error::need_more) return 0;
  }

  if (parser.is_header_done()) {
    Require(parser.header().result_int() >= 100 && parser.header().result_int() <= 999);
  }
  if (!parser.chunked()) Require(parser.trailers().begin() == parser.trailers().end());
  if (!parser.is_done()) return 0;
  const unsigned code = parser.header().result_int();
  // Answers that never have a body, whatever "Content-Length" says.
  const bool bodiless = head_request || code / 100 == 1 || code == 204 || code == 304;
  if (bodiless) Require(body_size == 0);
  if (!bodiless && !parser.chunked() && parser.content_length()) {
    Require(body_size == *parser.content_length());
  }
  return 0;
}
