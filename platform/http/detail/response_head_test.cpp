/*
 * Checks answer heads byte for byte, together with the framing returned beside them. A table row
 * gives a header, the request's side and the expected result; the loop runs it through the whole
 * or the stream function, then rebuilds the same fields as a HeaderView and expects the same
 * outcome. The date is passed in as a constant, so the expected text does not depend on the clock.
 * A second test covers the end of a chunked body and the chunk size lines.
 */
#include "platform/http/detail/response_head.h"

#include <gtest/gtest.h>

#include <boost/beast/http/status.hpp>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace platform::http::detail {
namespace {

constexpr std::string_view kDate = "Sun, 06 Nov 1994 08:49:37 GMT";

// The version given here decides the status line, while the Connection and chunking rules read
// RequestSide::version. A row for HTTP/1.0 therefore sets both to 10. Fields go in through insert,
// so they are written in the order listed, ahead of the server's own.
ResponseHeader Header(unsigned code, const std::vector<std::pair<std::string, std::string>>& set,
                      unsigned version = 11) {
  ResponseHeader header;
  header.result(code);
  header.version(version);
  for (const auto& [name, value] : set) header.insert(name, value);
  return header;
}

// Takes the header by value, so a row can wrap a temporary from Header and set a phrase for a code
// that has no standard one.
ResponseHeader WithReason(ResponseHeader header, std::string_view reason) {
  header.reason(reason);
  return header;
}

// Rows name the members they set, which must follow the order of declaration. A member left out
// keeps its default: an HTTP/1.1 request that is not HEAD, answered whole with an empty body.
struct Row {
  std::string name;
  ResponseHeader header;
  RequestSide request{};
  bool stream = false;        // StartBody rather than Respond
  // Not read when `stream` is true.
  std::size_t body_size = 0;  // of a whole answer
  std::string head;           // what goes out, the blank line included
  // For a whole answer `length` stays empty even where a Content-Length line is written, because
  // that function sets just `send_body` and `close`.
  Framing framing{};
};

TEST(ResponseHead, FramesEachKindOfAnswer) {
  const std::string date = "Date: " + std::string(kDate) + "\r\n";
  // The expected order is status line, handler's fields, Date, Connection, then the server's
  // Content-Length or Transfer-Encoding. For the 304 stream, send_body is false, so the choice of
  // chunks is skipped, yet the handler's "50" is still parsed into framing.length. For the
  // HTTP/1.0 stream without a length, close becomes true but no Connection line appears, since
  // that line is written from version 11 up.
  const std::vector<Row> rows = {
      {.name = "whole answer",
       .header = Header(200, {{"content-type", "text/plain"}}),
       .body_size = 5,
       .head =
           "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n" + date + "Content-Length: 5\r\n\r\n",
       .framing = {.send_body = true}},
      {.name = "the handler's length and coding give way to the server's",
       .header = Header(200, {{"Content-Length", "99"}, {"Transfer-Encoding", "gzip"}}),
       .body_size = 2,
       .head = "HTTP/1.1 200 OK\r\n" + date + "Content-Length: 2\r\n\r\n",
       .framing = {.send_body = true}},
      {.name = "HEAD keeps the handler's length and sends no body",
       .header = Header(200, {{"Content-Length", "1234"}}),
       .request = {.head = true},
       .head = "HTTP/1.1 200 OK\r\nContent-Length: 1234\r\n" + date + "\r\n",
       .framing = {}},
      {.name = "HEAD of a whole body tells its length",
       .header = Header(200, {}),
       .request = {.head = true},
       .body_size = 7,
       .head = "HTTP/1.1 200 OK\r\n" + date + "Content-Length: 7\r\n\r\n",
       .framing = {}},
      {.name = "204 has no length and no body",
       .header = Header(204, {}),
       .body_size = 3,
       .head = "HTTP/1.1 204 No Content\r\n" + date + "\r\n",
       .framing = {}},
      {.name = "304 of a stream stays without framing",
       .header = Header(304, {{"ETag", "\"v1\""}, {"Content-Length", "50"}}),
       .stream = true,
       .head =
           "HTTP/1.1 304 Not Modified\r\nEtag: \"v1\"\r\nContent-Length: 50\r\n" + date + "\r\n",
       .framing = {.length = 50}},
      {.name = "a handler's date stays",
       .header = Header(200, {{"Date", "Mon, 01 Jan 2024 00:00:00 GMT"}}),
       .head = "HTTP/1.1 200 OK\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\n"
               "Content-Length: 0\r\n\r\n",
       .framing = {.send_body = true}},
      {.name = "a handler's Connection: close ends the connection",
       .header = Header(200, {{"Connection", "close"}}),
       .head = "HTTP/1.1 200 OK\r\nConnection: close\r\n" + date + "Content-Length: 0\r\n\r\n",
       .framing = {.send_body = true, .close = true}},
      {.name = "the request's close is said on HTTP/1.1",
       .header = Header(200, {}),
       .request = {.close = true},
       .head = "HTTP/1.1 200 OK\r\n" + date + "Connection: close\r\nContent-Length: 0\r\n\r\n",
       .framing = {.send_body = true, .close = true}},
      {.name = "HTTP/1.0 keep-alive is said",
       .header = Header(200, {}, 10),
       .request = {.version = 10},
       .head = "HTTP/1.0 200 OK\r\n" + date + "Connection: keep-alive\r\nContent-Length: 0\r\n\r\n",
       .framing = {.send_body = true}},
      {.name = "HTTP/1.0 close is not said",
       .header = Header(200, {}, 10),
       .request = {.version = 10, .close = true},
       .head = "HTTP/1.0 200 OK\r\n" + date + "Content-Length: 0\r\n\r\n",
       .framing = {.send_body = true, .close = true}},
      {.name = "stream with a declared length",
       .header = Header(200, {{"Content-Length", "11"}}),
       .stream = true,
       .head = "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n" + date + "\r\n",
       .framing = {.send_body = true, .length = 11}},
      {.name = "stream of unknown length is chunked on HTTP/1.1",
       .header = Header(200, {}),
       .stream = true,
       .head = "HTTP/1.1 200 OK\r\n" + date + "Transfer-Encoding: chunked\r\n\r\n",
       .framing = {.send_body = true, .chunked = true}},
      {.name = "trailers need chunks even with a length",
       .header = Header(200, {{"Trailer", "X-Sum"}, {"Content-Length", "11"}}),
       .stream = true,
       .head =
           "HTTP/1.1 200 OK\r\nTrailer: X-Sum\r\n" + date + "Transfer-Encoding: chunked\r\n\r\n",
       .framing = {.send_body = true, .chunked = true}},
      {.name = "HTTP/1.0 stream of unknown length ends with the connection",
       .header = Header(200, {}, 10),
       .request = {.version = 10},
       .stream = true,
       .head = "HTTP/1.0 200 OK\r\n" + date + "\r\n",
       .framing = {.send_body = true, .close = true}},
      {.name = "HTTP/1.0 stream with a length keeps the connection",
       .header = Header(200, {{"Content-Length", "3"}}, 10),
       .request = {.version = 10},
       .stream = true,
       .head = "HTTP/1.0 200 OK\r\nContent-Length: 3\r\n" + date + "Connection: keep-alive\r\n\r\n",
       .framing = {.send_body = true, .length = 3}},
      {.name = "HEAD of a stream is neither chunked nor closed",
       .header = Header(200, {}),
       .request = {.head = true},
       .stream = true,
       .head = "HTTP/1.1 200 OK\r\n" + date + "\r\n",
       .framing = {}},
      {.name = "an event stream is marked so that no piece waits",
       .header = Header(200, {{"Content-Type", " Text/Event-Stream ; charset=utf-8"}}),
       .stream = true,
       .head = "HTTP/1.1 200 OK\r\nContent-Type: Text/Event-Stream ; charset=utf-8\r\n" + date +
               "Transfer-Encoding: chunked\r\n\r\n",
       .framing = {.send_body = true, .chunked = true, .event_stream = true}},
      {.name = "a status of its own keeps its reason phrase",
       .header = WithReason(Header(299, {{"x-request-id", "7"}}), "Custom Thing"),
       .head =
           "HTTP/1.1 299 Custom Thing\r\nX-Request-Id: 7\r\n" + date + "Content-Length: 0\r\n\r\n",
       .framing = {.send_body = true}},
      {.name = "a line break in a value cannot start a field of its own",
       .header = Header(200, {{"X-Split", "one\r\nInjected: yes"}}),
       .head = "HTTP/1.1 200 OK\r\nX-Split: one  Injected: yes\r\n" + date +
               "Content-Length: 0\r\n\r\n",
       .framing = {.send_body = true}},
  };
  // Compares member by member, so that a failure shows which decision differs.
  const auto expect_framing = [](const Framing& framing, const Framing& expected) {
    EXPECT_EQ(framing.send_body, expected.send_body);
    EXPECT_EQ(framing.chunked, expected.chunked);
    EXPECT_EQ(framing.length, expected.length);
    EXPECT_EQ(framing.close, expected.close);
    EXPECT_EQ(framing.event_stream, expected.event_stream);
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The head functions append to what they are given, so the string starts empty for each row.
    std::string out;
    const Framing framing =
        row.stream ? AppendStreamHead(out, row.header, row.request, kDate)
                   : AppendWholeHead(out, row.header, row.body_size, row.request, kDate);
    EXPECT_EQ(out, row.head);
    expect_framing(framing, row.framing);

    // The same fields, held by the caller as a HeaderView, make the same head. Only
    // the fields that Beast does not name carry their spelling.
    std::vector<HeaderField> held;
    // The held fields are views into row.header, and the HeaderView made below spans this vector.
    // The vector has to be filled before that, since growing it could move its elements.
    for (const auto& f : row.header) {
      const std::string_view text = f.name() == field::unknown ? f.name_string() : "";
      held.push_back({f.name(), f.value(), text});
    }
    // 299 has no Beast status, so its phrase must travel in the view. For 200 the view's reason
    // stays empty, which makes the head code look up the standard "OK" and so tests that fallback
    // too.
    const bool standard = boost::beast::http::int_to_status(row.header.result_int()) !=
                          boost::beast::http::status::unknown;
    const std::string_view reason = row.header.reason();
    // The cast keeps the number 299 even though the enum has no name for it; the head code casts
    // it back to print the status line.
    const HeaderView view{row.header.version(), static_cast<status>(row.header.result_int()), held,
                          standard ? std::string_view() : reason};
    std::string from_view;
    // The call inside the argument fills from_view while giving the framing, so the text can be
    // compared only after this statement.
    expect_framing(row.stream ? AppendStreamHead(from_view, view, row.request, kDate)
                              : AppendWholeHead(from_view, view, row.body_size, row.request, kDate),
                   row.framing);
    EXPECT_EQ(from_view, row.head) << "from a HeaderView";
  }
}

// The trailer goes in as "x-checksum" and comes out as "X-Checksum", the same canonical spelling
// that head fields get.
TEST(ResponseHead, EndsAChunkedBodyWithItsTrailers) {
  fields trailers;
  trailers.insert("x-checksum", "done");
  std::string out;
  AppendLastChunk(out, trailers);
  EXPECT_EQ(out, "0\r\nX-Checksum: done\r\n\r\n");
  std::array<char, 24> buffer{};
  // ChunkHead fills the buffer before the string constructor reads it, as arguments are evaluated
  // first. The size is hexadecimal: 26 is 1 * 16 + 10, hence "1a", and the returned length is 4
  // with the line break.
  EXPECT_EQ(std::string(buffer.data(), ChunkHead(buffer, 26)), "1a\r\n");
  // The buffer is reused without clearing; the returned length, 7 here, bounds what is read.
  EXPECT_EQ(std::string(buffer.data(), ChunkHead(buffer, 0x10000)), "10000\r\n");
}

}  // namespace
}  // namespace platform::http::detail
