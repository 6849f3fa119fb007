/*
 * Runs the proxy's header rules on headers built in memory, with no socket, and checks what comes
 * out. On the request side, Request builds what a client sent, OutgoingRequest turns it into wire
 * bytes, and Sent parses those back so that a test can ask for single fields; one test compares
 * the raw bytes instead, to pin their order. On the answer side, Add fills an UpstreamHeader and
 * ClientResponseHeader writes the surviving fields into a vector of the test's, which must outlive
 * the view returned. Names and Value have an overload for each side, so both are checked alike.
 */
#include "platform/http/proxy/header_rules.h"

#include <gtest/gtest.h>

#include <boost/beast/core/string.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/parser.hpp>

#include <string>
#include <vector>

namespace platform::http::proxy {
namespace {

using asio::ip::make_address;
using asio::ip::tcp;

// A field as the parser adds it: its enum from its name, in any case.
void Add(UpstreamHeader& header, std::string_view name, std::string_view value) {
  // Names that Beast does not know, such as "X-One", become field::unknown, so the rules can tell
  // them apart only by their text.
  header.Add(boost::beast::http::string_to_field(name), name, value);
}

std::vector<std::string> Names(const fields& headers) {
  std::vector<std::string> out;
  for (const auto& f : headers) out.emplace_back(f.name_string());
  return out;
}

std::string Value(const fields& headers, std::string_view name) {
  const auto it = headers.find(name);
  return it == headers.end() ? "<none>" : std::string(it->value());
}

std::vector<std::string> Names(const HeaderView& header) {
  std::vector<std::string> out;
  for (const HeaderField& f : header.fields) out.emplace_back(f.text);
  return out;
}

std::string Value(const HeaderView& header, std::string_view name) {
  for (const HeaderField& f : header.fields) {
    if (boost::beast::iequals(f.text, name)) return std::string(f.value);
  }
  return "<none>";
}

RequestHeader Request(verb method, const std::string& target,
                      const std::vector<std::pair<std::string, std::string>>& headers) {
  RequestHeader request;
  request.method(method);
  request.target(target);
  request.version(11);
  // insert, unlike set, keeps an earlier field of the same name, so a test can send a header
  // twice.
  for (const auto& [name, value] : headers) request.insert(name, value);
  return request;
}

// The request header that OutgoingRequest writes, read back by Beast's parser.
RequestHeader Sent(const std::string& wire) {
  boost::beast::http::request_parser<boost::beast::http::empty_body> parser;
  // Without eager parsing, put stops at the end of the header, so one that declares
  // "Content-Length: 5" or a chunked body parses though no body follows it.
  parser.eager(false);
  boost::system::error_code ec;
  parser.put(asio::buffer(wire), ec);
  // A header that lacks its closing empty line fails here too, as put then reports that it needs
  // more.
  EXPECT_FALSE(ec) << ec.message() << " in " << wire;
  EXPECT_TRUE(parser.is_header_done()) << wire;
  return parser.get().base();
}

const tcp::endpoint kClient(make_address("192.0.2.7"), 51234);
const Upstream kUpstream{"localhost", 3000};

TEST(ClientResponseHeader, LeavesOutTheNineAndThoseThatConnectionNames) {
  UpstreamHeader upstream;
  upstream.SetStatus(200, "OK");
  for (const char* name :
       {"Connection", "Proxy-Connection", "Keep-Alive", "Proxy-Authenticate", "Proxy-Authorization",
        "TE", "Trailer", "Transfer-Encoding", "Upgrade"}) {
    Add(upstream, name, "x");
  }
  // Splits into "x-one" and "X-Two": the space around an element goes, and the empty elements are
  // skipped. The second "connection" field adds "x-three" to the same list, and all three match
  // their headers whatever the case.
  Add(upstream, "Connection", " x-one ,X-Two,, ");
  Add(upstream, "connection", "x-three");
  for (const char* name : {"Accept", "X-One", "x-two", "X-Three", "X-Four"})
    Add(upstream, name, "v");

  std::vector<HeaderField> kept;
  EXPECT_EQ(Names(ClientResponseHeader(upstream, 11, "", kept)),
            (std::vector<std::string>{"Accept", "X-Four"}));
  // 9 hop-by-hop fields, 2 more "Connection" fields and 5 ordinary ones make 16.
  EXPECT_EQ(upstream.fields().size(), 16U) << "the upstream's header was changed";
}

TEST(OutgoingRequest, JoinsEarlierForwardedForValuesBeforeTheClientInOneHeader) {
  struct Case {
    std::vector<std::string> earlier;
    std::string want;
  };
  // Each earlier value is followed by ", " and the client's address closes the list. Two received
  // fields therefore become one, and a value that already holds a list is carried over as it
  // stands.
  for (const Case& c : std::vector<Case>{
           {{}, "192.0.2.7"},
           {{"203.0.113.1"}, "203.0.113.1, 192.0.2.7"},
           {{"203.0.113.1, 10.0.0.1", "198.51.100.2"},
            "203.0.113.1, 10.0.0.1, 198.51.100.2, 192.0.2.7"},
       }) {
    RequestHeader received = Request(verb::get, "/", {{"Host", "h"}});
    for (const std::string& value : c.earlier) received.insert("x-forwarded-for", value);
    const RequestHeader out = Sent(OutgoingRequest(received, kClient, 0, kUpstream));
    // A count of 2 would mean that a received field was also copied through beside the joined one.
    EXPECT_EQ(out.count("X-Forwarded-For"), 1U) << c.want;
    EXPECT_EQ(Value(out, "x-forwarded-for"), c.want);
  }
}

TEST(ClientAddress, IsTheAddressWithoutPortAndUnmapsIpv4) {
  EXPECT_EQ(ClientAddress(kClient), "192.0.2.7");
  EXPECT_EQ(ClientAddress(tcp::endpoint(make_address("::1"), 80)), "::1");
  EXPECT_EQ(ClientAddress(tcp::endpoint(make_address("::ffff:10.1.2.3"), 80)), "10.1.2.3");
  // The dots depend on the position and not on the byte's value, so zero bytes must still give
  // four digits and three dots.
  EXPECT_EQ(ClientAddress(tcp::endpoint(make_address("0.0.0.0"), 80)), "0.0.0.0");
  EXPECT_EQ(ClientAddress(tcp::endpoint(make_address("255.254.100.9"), 80)), "255.254.100.9");
}

TEST(OriginFormTarget, KeepsPathAndQueryAsSent) {
  const std::vector<std::pair<std::string, std::string>> cases{
      {"/a%20b/c?x=1&y=%2F", "/a%20b/c?x=1&y=%2F"}, {"/", "/"},
      {"http://example.com/p?q", "/p?q"},           {"http://example.com", "/"},
      {"http://example.com?q=1", "/?q=1"},          {"*", "*"},
  };
  for (const auto& [target, want] : cases) EXPECT_EQ(OriginFormTarget(target), want) << target;
}

TEST(OutgoingRequest, LeavesTheReceivedRequestUnchanged) {
  const RequestHeader received = Request(verb::get, "/x?y=1",
                                         {{"Host", "app.test:8080"},
                                          {"Connection", "keep-alive, X-Secret"},
                                          {"X-Secret", "s"},
                                          {"X-Forwarded-For", "203.0.113.1"},
                                          {"Upgrade", "websocket"}});
  const std::vector<std::string> before = Names(received);

  const RequestHeader out = Sent(OutgoingRequest(received, kClient, 0, kUpstream));

  EXPECT_EQ(Names(received), before);
  EXPECT_EQ(Value(received, "X-Forwarded-For"), "203.0.113.1");
  // X-Secret goes because "Connection" names it, and Connection and Upgrade as hop-by-hop. A GET
  // with length 0 gets no framing header either.
  EXPECT_EQ(Names(out), (std::vector<std::string>{"Host", "X-Forwarded-For"}));
  EXPECT_EQ(out.target(), "/x?y=1");
  EXPECT_EQ(Value(out, "Host"), "app.test:8080");
  EXPECT_EQ(Value(out, "X-Forwarded-For"), "203.0.113.1, 192.0.2.7");
}

TEST(OutgoingRequest, KeepsHostEvenWhenConnectionNamesIt) {
  const RequestHeader out =
      Sent(OutgoingRequest(Request(verb::get, "/", {{"Host", "app.test"}, {"Connection", "Host"}}),
                           kClient, 0, kUpstream));
  // The copying loop skips "Host" here because it is listed, so the value must be fetched again
  // from the received request; otherwise the upstream's own address would stand in for it.
  EXPECT_EQ(Value(out, "Host"), "app.test");
}

TEST(OutgoingRequest, UsesTheUpstreamAsHostWhenTheClientSentNone) {
  RequestHeader received = Request(verb::get, "/", {});
  // An HTTP/1.0 request may lack "Host", but the request sent on is always HTTP/1.1, which
  // requires one.
  received.version(10);
  const RequestHeader out = Sent(OutgoingRequest(received, kClient, 0, kUpstream));
  EXPECT_EQ(Value(out, "Host"), "localhost:3000");
  EXPECT_EQ(out.version(), 11U);
  // An IPv6 host needs the brackets, or its last colon could not be told from the one before the
  // port.
  EXPECT_EQ(Value(Sent(OutgoingRequest(received, kClient, 0, Upstream{"::1", 3000})), "Host"),
            "[::1]:3000");
}

TEST(OutgoingRequest, AddsNoUserAgent) {
  const RequestHeader without =
      Sent(OutgoingRequest(Request(verb::get, "/", {}), kClient, 0, kUpstream));
  EXPECT_EQ(without.count(field::user_agent), 0U);
  const RequestHeader with = Sent(
      OutgoingRequest(Request(verb::get, "/", {{"User-Agent", "curl/8"}}), kClient, 0, kUpstream));
  EXPECT_EQ(Value(with, "User-Agent"), "curl/8");
}

TEST(OutgoingRequest, FramesTheBodyByItsDeclaredLength) {
  struct Case {
    verb method;
    std::optional<std::uint64_t> length;
    std::string content_length;
    std::string transfer_encoding;
  };
  // Length 0 is declared for POST but left out for GET and DELETE, a known length is written as it
  // is, and nullopt gives chunks.
  for (const Case& c : std::vector<Case>{
           {verb::get, 0, "<none>", "<none>"},
           {verb::delete_, 0, "<none>", "<none>"},
           {verb::post, 0, "0", "<none>"},
           {verb::put, 5, "5", "<none>"},
           {verb::post, std::nullopt, "<none>", "chunked"},
       }) {
    // These received values contradict every case on purpose: neither 99 nor "gzip" may show up,
    // since the framing follows the length argument alone.
    const RequestHeader received =
        Request(c.method, "/", {{"Content-Length", "99"}, {"Transfer-Encoding", "gzip, chunked"}});
    const RequestHeader out = Sent(OutgoingRequest(received, kClient, c.length, kUpstream));
    const std::string name(received.method_string());
    EXPECT_EQ(Value(out, "Content-Length"), c.content_length) << name;
    EXPECT_EQ(Value(out, "Transfer-Encoding"), c.transfer_encoding) << name;
  }
}

TEST(OutgoingRequest, WritesTheRequestLineAndFieldsInOrderWithTheAddedOnesLast) {
  RequestHeader received = Request(verb::get, "http://h/a?b",
                                   {{"x-Lower", "1"},
                                    {"Connection", "host"},
                                    {"host", "h"},
                                    {"X-Forwarded-For", "203.0.113.1"},
                                    {"Accept", "*/*"}});
  received.method_string("PROPFIND");
  // "host" loses its place before Accept because "Connection" names it, and returns after the
  // copied fields, spelled "Host". The framing and then "X-Forwarded-For" follow it, while
  // "x-Lower" keeps its spelling.
  EXPECT_EQ(OutgoingRequest(received, kClient, 3, kUpstream),
            "PROPFIND /a?b HTTP/1.1\r\nx-Lower: 1\r\nAccept: */*\r\nHost: h\r\n"
            "Content-Length: 3\r\nX-Forwarded-For: 203.0.113.1, 192.0.2.7\r\n\r\n");
}

TEST(DeclaredTrailerNames, ListsEachNameOnceInOrder) {
  UpstreamHeader headers;
  Add(headers, "Trailer", "X-Checksum, x-timing");
  // "X-CHECKSUM" repeats a name from the first field, so it is dropped and the first spelling
  // stays: duplicates are sought across all "Trailer" fields, ignoring case.
  Add(headers, "trailer", " X-CHECKSUM ,X-Other");
  const std::vector<std::string> names = DeclaredTrailerNames(headers);
  EXPECT_EQ(names, (std::vector<std::string>{"X-Checksum", "x-timing", "X-Other"}));
  EXPECT_EQ(JoinedNames(names), "X-Checksum, x-timing, X-Other");
}

TEST(ClientResponseHeader, CopiesStatusAndHeadersLessHopByHop) {
  UpstreamHeader upstream;
  upstream.SetStatus(404, "Nope");
  Add(upstream, "content-type", "text/plain");
  Add(upstream, "Connection", "close, X-Hop");
  Add(upstream, "X-Hop", "1");
  Add(upstream, "Keep-Alive", "timeout=5");
  Add(upstream, "Set-Cookie", "a=1");
  Add(upstream, "Set-Cookie", "b=2");
  Add(upstream, "Content-Length", "3");

  std::vector<HeaderField> kept;
  const HeaderView out = ClientResponseHeader(upstream, 11, "", kept);

  EXPECT_EQ(out.result, status::not_found);
  EXPECT_EQ(out.reason, "") << "a known status gets its standard phrase";
  EXPECT_EQ(out.version, 11U);
  // The two cookies stay separate fields in their order. "Content-Length" stays as well, because
  // no trailers are announced.
  EXPECT_EQ(Names(out), (std::vector<std::string>{"content-type", "Set-Cookie", "Set-Cookie",
                                                  "Content-Length"}));
  EXPECT_EQ(Value(out, "Set-Cookie"), "a=1");
}

TEST(ClientResponseHeader, KeepsTheCodeAndReasonOfAnUnknownStatus) {
  UpstreamHeader upstream;
  // Beast has no name for 299, so there is no standard phrase and the upstream's reason is passed
  // on; the number itself survives as a plain cast to status.
  upstream.SetStatus(299, "Custom Thing");
  std::vector<HeaderField> kept;
  const HeaderView out = ClientResponseHeader(upstream, 11, "", kept);
  EXPECT_EQ(static_cast<unsigned>(out.result), 299U);
  EXPECT_EQ(out.reason, "Custom Thing");
}

TEST(ClientResponseHeader, AnnouncesTrailersAndDropsTheLength) {
  UpstreamHeader upstream;
  upstream.SetStatus(200, "OK");
  Add(upstream, "Trailer", "X-Checksum");
  Add(upstream, "Content-Length", "10");
  Add(upstream, "ETag", "\"v1\"");
  std::vector<HeaderField> kept;
  const HeaderView out = ClientResponseHeader(upstream, 11, "X-Checksum, X-Timing", kept);
  // The upstream's own "Trailer" is removed as hop-by-hop and a new one with the caller's list is
  // added at the end. "Content-Length" has to go because trailers can only follow a chunked body.
  EXPECT_EQ(Names(out), (std::vector<std::string>{"ETag", "Trailer"}));
  EXPECT_EQ(Value(out, "Trailer"), "X-Checksum, X-Timing");
  EXPECT_EQ(out.fields.back().name, field::trailer);
}

}  // namespace
}  // namespace platform::http::proxy
