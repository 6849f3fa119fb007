// The product binary in production against requests made to break it: fields too long
// for the server's field store, in the header or in the trailers of a chunked body, and
// transfer codings that leave the end of a body unknown (RFC 9112, 6.1 and 6.3). Each
// may end its own connection, never the process.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/product_server.h"

namespace start_test {
namespace {

using testing_support::HttpConnection;
using testing_support::HttpResponse;

struct HostileRow {
  std::string name;
  std::string request;  // sent with a second request behind it
  int status = 0;
  bool closes = false;  // after the first answer, leaving the second request unanswered
};

TEST(HostileRequest, EndsOnlyItsOwnConnection) {
  const testing_support::ProductServer product;
  const int port = product.port();
  testing_support::Process& server = product.process();

  const std::string too_long(65534, 'v');
  const std::string longest(65533, 'v');
  std::string many_long_fields;  // 16 fields of 64,000 bytes: just under 1 MiB in all
  for (int i = 0; i < 16; ++i) {
    many_long_fields += "X-Fill-" + std::to_string(i) + ": " + std::string(64000, 'f') + "\r\n";
  }
  const std::string get = "GET / HTTP/1.1\r\nHost: a\r\n";
  const std::string next = "GET /next HTTP/1.1\r\nHost: a\r\n\r\n";
  const std::string post = "POST / HTTP/1.1\r\nHost: a\r\n";
  const std::vector<HostileRow> rows = {
      {"a field value one byte too long", get + "X: " + too_long + "\r\n\r\n", 431, true},
      {"a field name one byte too long", get + too_long + ": 1\r\n\r\n", 431, true},
      {"the longest field value", get + "X: " + longest + "\r\n\r\n", 200},
      {"the longest field name", get + longest + ": 1\r\n\r\n", 200},
      {"long fields up to the header limit", get + many_long_fields + "\r\n", 200},
      {"a trailer one byte too long",
       post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\nX: " + too_long + "\r\n\r\n", 200,
       true},
      {"Transfer-Encoding: identity", post + "Transfer-Encoding: identity\r\n\r\n", 400, true},
      {"Transfer-Encoding: chunked, gzip",
       post + "Transfer-Encoding: chunked, gzip\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 400, true},
      {"Transfer-Encoding: xchunked", post + "Transfer-Encoding: xchunked\r\n\r\n", 400, true},
      {"an empty Transfer-Encoding", post + "Transfer-Encoding:\r\n\r\n", 400, true},
      {"HTTP/1.0 with a chunked body",
       "POST / HTTP/1.0\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
       "3\r\nabc\r\n0\r\n\r\n",
       200, true},
      {"HTTP/1.1 with a chunked body",
       post + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n", 200},
  };
  for (const HostileRow& row : rows) {
    SCOPED_TRACE(row.name);
    HttpConnection connection(port);
    connection.Send(row.request + next);
    const HttpResponse response = connection.Read();
    EXPECT_EQ(response.status, row.status);
    if (row.closes) {
      EXPECT_EQ(connection.ReadToClose(), "") << "an answer followed the one expected";
    } else {
      EXPECT_EQ(connection.Read().status, 200) << "the connection did not stay in step";
    }
    ASSERT_TRUE(server.Running());
  }
  EXPECT_EQ(testing_support::HttpRequest(port, "GET", "/").status, 200);
  EXPECT_EQ(server.Stderr(), "");
}

}  // namespace
}  // namespace start_test
