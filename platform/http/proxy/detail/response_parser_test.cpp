/*
 * Feeds ResponseParser complete answers written out as wire text and checks the status, header
 * fields, trailers and body it reports. Feed plays the part of the connection's reader: it offers
 * buffered bytes, drops those consumed and empties the parser's body after each successful step.
 * Where an error is the expected result, the test calls put directly, because Feed records errors
 * as test failures.
 */
#include "platform/http/proxy/detail/response_parser.h"

#include <gtest/gtest.h>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/error.hpp>

#include <string>
#include <string_view>

namespace platform::http::proxy::detail {
namespace {

// Feeds `wire` to `parser` in pieces of `piece` bytes, as they might arrive, keeping
// what the parser leaves unconsumed; returns the body bytes it produced.
std::string Feed(ResponseParser& parser, std::string_view wire, std::size_t piece) {
  // Holds bytes the parser has seen but not consumed, such as half a header line; they must be
  // offered again together with what follows.
  std::string pending;
  std::string body;
  while (!parser.is_done()) {
    if (wire.empty()) {
      ADD_FAILURE() << "the answer ended early";
      break;
    }
    const std::size_t n = std::min(piece, wire.size());
    pending.append(wire.substr(0, n));
    wire.remove_prefix(n);
    boost::system::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(pending), ec);
    pending.erase(0, used);
    // need_more only says that a piece ended in the middle of something, which is normal here; any
    // other error is a real failure.
    if (ec && ec != boost::beast::http::error::need_more) {
      ADD_FAILURE() << ec.message();
      break;
    }
    body += parser.body();
    // Without this the next round would append the same bytes a second time.
    parser.body().clear();
  }
  return body;
}

// The value of the header's first field named `name`, in any case; "<none>" if none.
std::string Value(const UpstreamHeader& header, std::string_view name) {
  for (const HeaderField& f : header.fields()) {
    if (boost::beast::iequals(f.text, name)) return std::string(f.value);
  }
  return "<none>";
}

// The chunks carry 5 and 7 bytes, 12 in all, and the second has an extension that must not reach
// the body. X-Extra comes as a trailer although the Trailer field does not announce it.
constexpr std::string_view kChunkedWithTrailers =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/plain\r\n"
    "Transfer-Encoding: chunked\r\n"
    "Trailer: X-Checksum\r\n"
    "\r\n"
    "5\r\nhello\r\n"
    "7;ext=1\r\n, world\r\n"
    "0\r\n"
    "X-Checksum: abc\r\n"
    "X-Extra: 1\r\n"
    "\r\n";

TEST(ResponseParser, KeepsTrailersApartFromTheHeaderInAnyPieces) {
  // Single bytes split every line and chunk, 7 bytes cut at shifting places, and the full size
  // delivers everything in one call.
  for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, kChunkedWithTrailers.size()}) {
    ResponseParser parser(/*head_request=*/false);
    EXPECT_EQ(Feed(parser, kChunkedWithTrailers, piece), "hello, world") << piece;
    EXPECT_TRUE(parser.chunked());
    EXPECT_EQ(Value(parser.header(), "X-Checksum"), "<none>") << piece;
    EXPECT_EQ(Value(parser.header(), "content-type"), "text/plain");
    // Content-Type, Transfer-Encoding and Trailer; a trailer that slipped into the header would
    // raise the count.
    EXPECT_EQ(parser.header().fields().size(), 3U) << piece;
    EXPECT_EQ(parser.trailers()["X-Checksum"], "abc");
    EXPECT_EQ(parser.trailers()["X-Extra"], "1");
  }
}

TEST(ResponseParser, HeadAnswerHasNoBodyWhateverItsLength) {
  ResponseParser parser(/*head_request=*/true);
  // If the parser heeded the length it would wait for 1000 bytes, and Feed would report that the
  // answer ended early.
  EXPECT_EQ(Feed(parser, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n", 64), "");
  EXPECT_TRUE(parser.is_done());
  EXPECT_EQ(Value(parser.header(), "Content-Length"), "1000");
}

TEST(ResponseParser, PassesOnALongBodyWithoutALimit) {
  // 20 MiB is well above the 8 MiB at which Beast's parser stops a response body by default, so
  // this fails unless the limit is lifted.
  const std::string body(20 * 1024 * 1024, 'x');
  const std::string wire = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nX-Name: As Sent\r\n\r\n" + body;
  ResponseParser parser(/*head_request=*/false);
  EXPECT_EQ(Feed(parser, wire, 64 * 1024).size(), body.size());
  EXPECT_EQ(parser.header().result_int(), 200U);
  // The names keep the upstream's spelling, known to Beast or not.
  ASSERT_EQ(parser.header().fields().size(), 2U);
  EXPECT_EQ(parser.header().fields()[0].name, field::content_length);
  EXPECT_EQ(parser.header().fields()[0].text, "Content-Length");
  EXPECT_EQ(parser.header().fields()[1].name, field::unknown);
  EXPECT_EQ(parser.header().fields()[1].text, "X-Name");
  EXPECT_EQ(parser.header().fields()[1].value, "As Sent");
}

TEST(ResponseParser, RefusesStatusCodesBelowOneHundred) {
  // All three are well-formed three-digit codes, with the values 0, 20 and 99, so the refusal
  // comes from the parser's own range check and not from Beast's syntax check.
  for (const std::string_view wire : {"HTTP/1.1 000 OK\r\n\r\n", "HTTP/1.1 020 OK\r\n\r\n",
                                      "HTTP/1.1 099 Odd\r\nContent-Length: 0\r\n\r\n"}) {
    ResponseParser parser(/*head_request=*/false);
    boost::system::error_code ec;
    parser.put(boost::asio::buffer(wire.data(), wire.size()), ec);
    EXPECT_EQ(ec, boost::beast::http::error::bad_status) << wire;
  }
  // 100 is the lowest code let through. It ends with its header, and the parser reports it like
  // any other answer; skipping interim answers is left to the caller.
  ResponseParser parser(/*head_request=*/false);
  EXPECT_EQ(Feed(parser, "HTTP/1.1 100 Continue\r\n\r\n", 64), "");
  EXPECT_EQ(parser.header().result_int(), 100U);
}

}  // namespace
}  // namespace platform::http::proxy::detail
