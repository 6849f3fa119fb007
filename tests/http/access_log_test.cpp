// ACCESSLOG: one log line per answered request, naming the client, the request, the
// status, the bytes written and the time taken; nothing of the kind without it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/product_server.h"

namespace access_log_test {
namespace {

using testing_support::HttpConnection;
using testing_support::ProductServer;

// The access lines among the server's messages.
std::vector<std::smatch> AccessLines(const std::vector<std::string>& messages,
                                     std::vector<std::string>& keep) {
  // Six groups follow the "http: " prefix: client, method, target, status, bytes and time, so
  // match[1] is the client and match[6] the time. regex_match needs the whole message to fit,
  // which leaves out other messages that begin with "http: ".
  static const std::regex line(R"(^http: (127\.0\.0\.1:\d+) (\S+) (\S+) (\d{3}) (\d+) (\S+)$)");
  // An smatch holds iterators into the string it was matched against, not text of its own. The
  // messages are therefore copied into the caller's `keep`, which must outlive the result and stay
  // unchanged while it is read.
  keep = messages;
  std::vector<std::smatch> out;
  for (const std::string& m : keep) {
    std::smatch match;
    if (std::regex_match(m, match, line)) out.push_back(match);
  }
  return out;
}

// The client's own address, as the server sees it.
std::string LocalAddress(const HttpConnection& connection) {
  // Only the port is taken from the socket; the address is fixed text, so this fits IPv4 loopback
  // connections alone. The port comes in network byte order.
  sockaddr_in local{};
  socklen_t size = sizeof local;
  ::getsockname(connection.fd(), reinterpret_cast<sockaddr*>(&local), &size);
  return "127.0.0.1:" + std::to_string(ntohs(local.sin_port));
}

TEST(AccessLog, EachAnsweredRequestIsOneLine) {
  ProductServer server({.env = {{"ACCESSLOG", "1"}}});
  struct Case {
    std::string request;
    std::string method;
    std::string target;
    std::string status;
  };
  const std::vector<Case> cases = {
      {"GET /?x=1 HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "GET", "/?x=1", "200"},
      {"HEAD /x/../index.html HTTP/1.1\r\nHost: a\r\nConnection: close\r\n\r\n", "HEAD",
       "/x/../index.html", "301"},
      {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", "GET", "/", "400"},  // no Host
      {"BREW\x01 / HTTP/1.1\r\n\r\n", "-", "-", "400"},  // no request line to read
  };
  std::vector<std::string> clients;
  std::vector<std::size_t> bytes;
  for (const Case& c : cases) {
    HttpConnection client(server.port());
    // The address is read while the socket is still connected, since the port is what ties a log
    // line to this client.
    clients.push_back(LocalAddress(client));
    client.Send(c.request);
    bytes.push_back(client.ReadToClose().size());
  }
  // A client can see its connection close before the log line is there to read, so the test waits
  // for the last client's line before it collects them.
  ASSERT_TRUE(server.process().WaitForLine(clients.back()))
      << testing::PrintToString(server.Messages());

  std::vector<std::string> messages;
  const std::vector<std::smatch> lines = AccessLines(server.Messages(), messages);
  ASSERT_EQ(lines.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].request);
    EXPECT_EQ(lines[i][1], clients[i]);
    EXPECT_EQ(lines[i][2], cases[i].method);
    EXPECT_EQ(lines[i][3], cases[i].target);
    EXPECT_EQ(lines[i][4], cases[i].status);
    EXPECT_GT(bytes[i], 0U);
    // The count covers the header as well as the body: the HEAD answer has no body, and still its
    // bytes must be above zero and equal to what the client read.
    EXPECT_EQ(std::stoul(lines[i][5]), bytes[i]);
    EXPECT_TRUE(std::regex_match(lines[i][6].str(), std::regex(R"([0-9.]+(µs|ms|s))")))
        << lines[i][6];
  }
}

TEST(AccessLog, OffUnlessSetToSomething) {
  // No value stands for a variable that is not set, "" for one set to nothing; both must leave the
  // log off.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(value ? "empty" : "unset");
    ProductServer server({.env = {{"ACCESSLOG", value}}});
    HttpConnection client(server.port());
    EXPECT_EQ(client.Request("GET", "/").status, 200);
    EXPECT_EQ(client.Request("GET", "/x/../a").status, 301);
    std::vector<std::string> messages;
    EXPECT_TRUE(AccessLines(server.Messages(), messages).empty());
  }
}

}  // namespace
}  // namespace access_log_test
