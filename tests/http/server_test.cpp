// The HTTP server over real sockets: framing, keep-alive, bodies, "Expect:
// 100-continue", malformed requests, streamed and file answers, failing handlers and
// concurrent connections. The handlers are those of the test server binary.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/posix/unique_fd.h"
#include "tests/support/http_client.h"
#include "tests/support/process.h"

namespace {

using platform::posix::UniqueFd;
using testing_support::HttpConnection;
using testing_support::HttpResponse;
using testing_support::Process;

// One server process serves the whole suite, started before the first test and shared through the
// static members. Its standard output therefore adds up across tests, and a test that searches it
// has to tell its own lines apart, by its client port or by a path that no other test asks for.
class ServerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = std::make_unique<Process>(testing_support::ProcessOptions{.program = TEST_SERVER});
    // The line is both the sign that the server is ready and the source of its port, so nothing
    // may connect before it has come.
    const auto line = server_->WaitForLine("listening on port");
    ASSERT_TRUE(line) << "the test server did not start: " << server_->Stderr();
    // The port is what follows the last space: "listening on port 40123" gives 40123.
    port_ = std::stoi(line->substr(line->rfind(' ') + 1));
  }
  // Ends the suite's hold on the process here, instead of leaving it to the destruction of static
  // objects when the test program exits.
  static void TearDownTestSuite() { server_.reset(); }

  static std::unique_ptr<Process> server_;
  static int port_;
};

std::unique_ptr<Process> ServerTest::server_;
int ServerTest::port_ = 0;

int LocalPort(const HttpConnection& connection) {
  // sockaddr_storage has room for an IPv4 or an IPv6 address; the family that getsockname fills in
  // decides which layout the port is read from.
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  ::getsockname(connection.fd(), reinterpret_cast<sockaddr*>(&addr), &len);
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

int PeerPort(int fd) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  // A socket without a peer, such as a listening one, makes getpeername fail. The -1 returned then
  // equals no port, so ServerEnd passes over that socket.
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) return -1;
  if (addr.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&addr)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
}

// The server's end of `connection`: a copy of the descriptor, taken out of the server
// process (the glibc wrappers of pidfd_getfd lack C linkage); none when the server
// holds no such socket.
UniqueFd ServerEnd(const Process& server, const HttpConnection& connection) {
  // The process descriptor is what pidfd_getfd needs to name the server. When it cannot be opened,
  // the caller gets an invalid descriptor and fails its own assertion.
  const UniqueFd process(static_cast<int>(::syscall(SYS_pidfd_open, server.pid(), 0)));
  if (!process.valid()) return {};
  const std::string fds = "/proc/" + std::to_string(server.pid()) + "/fd";
  for (const auto& entry : std::filesystem::directory_iterator(fds)) {
    std::error_code ec;
    // A socket's entry links to text such as "socket:[12345]"; files and pipes link to something
    // else and are skipped. A descriptor that the server closes during the walk gives an error and
    // an empty path, which is skipped too instead of throwing.
    if (std::filesystem::read_symlink(entry.path(), ec).string().rfind("socket:", 0) != 0) continue;
    // The entry's file name is the descriptor's number inside the server. The copy refers to the
    // same open socket, so options read through it are the ones the server set.
    UniqueFd copy(static_cast<int>(
        ::syscall(SYS_pidfd_getfd, process.get(), std::stoi(entry.path().filename()), 0)));
    // The two ends are paired by port: a client bound to port 40500 is seen by the server as a
    // peer on port 40500. That is enough on loopback, where the client's port is known from its
    // own socket.
    if (copy.valid() && PeerPort(copy.get()) == LocalPort(connection)) return copy;
  }
  return {};
}

int IntOption(int fd, int level, int name) {
  // A failed call gives -1, which matches none of the values the tests ask for, so it shows up as
  // a wrong option instead of passing.
  int value = -1;
  socklen_t size = sizeof value;
  if (::getsockopt(fd, level, name, &value, &size) != 0) return -1;
  return value;
}

// The connection is still usable: a further request gets its answer.
bool StillOpen(HttpConnection& connection) {
  // A closed connection shows itself as an exception from the client, turned into false here. The
  // check uses up one request, and it also proves that the previous answer was read to its exact
  // end: bytes left over would be taken for the start of this one.
  try {
    return connection.Request("GET", "/no-answer").status == 200;
  } catch (const std::exception&) {
    return false;
  }
}

// One request and what its answer must look like. A row lists only what it is about; whatever it
// leaves out is not compared.
struct Row {
  std::string name;
  std::string request;  // the bytes sent
  // Tells the reader that no body follows. A HEAD answer may still announce Content-Length: 7, and
  // a reader that did not know would wait for seven bytes that never come.
  bool head = false;
  int status = 0;
  // Unset means the body is not looked at; "" demands an empty one.
  std::optional<std::string> body{};
  std::vector<std::pair<std::string, std::string>> headers{};  // names compared exactly
  std::vector<std::string> absent{};                           // headers that must not come
  // Chooses the last check of the row: true waits for the server to close, false sends a further
  // request on the same connection.
  bool closes = false;
};

TEST_F(ServerTest, AnswersEachKindOfRequest) {
  // 1100 * 1024 is 1,126,400 bytes, past the 1,048,576 of 1 MiB by this one field alone.
  const std::string big_header = "X-Big: " + std::string(1100 * 1024, 'a') + "\r\n";
  const std::vector<Row> rows = {
      {.name = "buffered answer",
       .request = "GET /headers HTTP/1.1\r\nHost: x\r\n\r\n",
       .status = 200,
       .body = "headers",
       .headers = {{"Content-Length", "7"}, {"Content-Type", "text/plain; charset=utf-8"}}},
      {.name = "header names go out canonical",
       .request = "GET /headers HTTP/1.1\r\nHost: x\r\n\r\n",
       .status = 200,
       .headers = {{"X-Lower-Case", "1"}, {"X-Upper-Case", "2"}}},
      {.name = "a line break in a value cannot start a header of its own",
       .request = "GET /headers HTTP/1.1\r\nHost: x\r\n\r\n",
       .status = 200,
       .headers = {{"X-Split", "one  Injected: yes"}},
       .absent = {"Injected"}},
      {.name = "HEAD gets the headers alone",
       .request = "HEAD /headers HTTP/1.1\r\nHost: x\r\n\r\n",
       .head = true,
       .status = 200,
       .headers = {{"Content-Length", "7"}}},
      {.name = "HEAD of a stream",
       .request = "HEAD /stream HTTP/1.1\r\nHost: x\r\n\r\n",
       .head = true,
       .status = 200,
       .absent = {"Transfer-Encoding"}},
      {.name = "a handler that writes nothing",
       .request = "GET /no-answer HTTP/1.1\r\nHost: x\r\n\r\n",
       .status = 200,
       .body = "",
       .headers = {{"Content-Length", "0"}}},
      {.name = "stream with a declared length",
       .request = "GET /length HTTP/1.1\r\nHost: x\r\n\r\n",
       .status = 200,
       .body = "hello world",
       .headers = {{"Content-Length", "11"}},
       .absent = {"Transfer-Encoding"}},
      {.name = "stream of unknown length is chunked",
       .request = "GET /stream HTTP/1.1\r\nHost: x\r\n\r\n",
       .status = 200,
       .body = "alpha,beta,gamma",
       .headers = {{"Transfer-Encoding", "chunked"}, {"Trailer", "X-Checksum"}},
       .absent = {"Content-Length"}},
      {.name = "HTTP/1.0 stream ends with the connection",
       .request = "GET /stream?big=1 HTTP/1.0\r\n\r\n",
       .status = 200,
       .body = std::string(100000, 'x'),
       .absent = {"Transfer-Encoding", "Content-Length"},
       .closes = true},
      {.name = "HTTP/1.0 keep-alive",
       .request = "GET /headers HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
       .status = 200,
       .headers = {{"Connection", "keep-alive"}}},
      {.name = "HTTP/1.0 closes by default",
       .request = "GET /headers HTTP/1.0\r\n\r\n",
       .status = 200,
       .body = "headers",
       .absent = {"Connection"},
       .closes = true},
      {.name = "HTTP/1.1 Connection: close",
       .request = "GET /headers HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       .status = 200,
       .headers = {{"Connection", "close"}},
       .closes = true},
      {.name = "malformed request line",
       .request = "GARBAGE\r\n\r\n",
       .status = 400,
       .body = "400 Bad Request",
       .headers = {{"Connection", "close"}},
       .closes = true},
      {.name = "malformed header",
       .request = "GET / HTTP/1.1\r\nHost: x\r\nNo colon here\r\n\r\n",
       .status = 400,
       .closes = true},
      {.name = "malformed escape in the path",
       .request = "GET /%zz HTTP/1.1\r\nHost: x\r\n\r\n",
       .status = 400,
       .closes = true},
      {.name = "HTTP/1.1 without Host",
       .request = "GET /headers HTTP/1.1\r\n\r\n",
       .status = 400,
       .body = "400 Bad Request: missing required Host header",
       .closes = true},
      {.name = "unsupported version",
       .request = "GET /headers HTTP/2.0\r\nHost: x\r\n\r\n",
       .status = 505,
       .closes = true},
      {.name = "no version at all",
       .request = "GET /headers\r\nHost: x\r\n\r\n",
       .status = 400,
       .closes = true},
      {.name = "header block beyond 1 MiB",
       .request = "GET /headers HTTP/1.1\r\nHost: x\r\n" + big_header + "\r\n",
       .status = 431,
       .closes = true},
      {.name = "OPTIONS *",
       .request = "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n",
       .status = 200,
       .body = "",
       .headers = {{"Content-Length", "0"}}},
      {.name = "absolute-form target",
       .request = "GET http://example.com/describe/x?q=1 HTTP/1.1\r\nHost: example.com\r\n\r\n",
       .status = 200},
  };
  // Checks the shape of the date only: names of three letters, two-digit fields and the literal
  // GMT. A day that does not exist would pass.
  const std::regex http_date(R"([A-Z][a-z]{2}, \d\d [A-Z][a-z]{2} \d{4} \d\d:\d\d:\d\d GMT)");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A connection for each row, because many rows end theirs and a row that fails must not upset
    // the next.
    HttpConnection connection(port_);
    connection.Send(row.request);
    const HttpResponse response = connection.Read(row.head);
    EXPECT_EQ(response.status, row.status);
    if (row.body) {
      EXPECT_EQ(response.body, *row.body);
    }
    for (const auto& [name, value] : row.headers) {
      // The search compares names byte for byte, so "x-lower-case" would not do for
      // "X-Lower-Case". It stops at the first match; a second header of the same name would go
      // unnoticed.
      const auto it = std::find_if(response.headers.begin(), response.headers.end(),
                                   [&](const auto& h) { return h.first == name; });
      // Fatal, because the next line reads through the iterator. It ends the whole test, so the
      // rows after this one are not run.
      ASSERT_NE(it, response.headers.end()) << "no header named exactly " << name;
      EXPECT_EQ(it->second, value) << name;
    }
    for (const std::string& name : row.absent) EXPECT_FALSE(response.Header(name)) << name;
    // The Date header is demanded of successful answers only; the rows with an error status say
    // nothing about it.
    if (row.status < 400) {
      const auto date = response.Header("Date");
      ASSERT_TRUE(date);
      EXPECT_TRUE(std::regex_match(*date, http_date)) << *date;
    }
    // Both outcomes are tested, since a connection that stays open when it should close is as
    // wrong as the reverse: the end of an HTTP/1.0 stream, for one, is known only by the close.
    if (row.closes) {
      EXPECT_TRUE(connection.WaitForClose()) << "the connection stayed open";
    } else {
      EXPECT_TRUE(StillOpen(connection)) << "the connection did not stay open";
    }
  }
}

TEST_F(ServerTest, HandsTheDecodedPathQueryAndClientAddressToTheHandler) {
  HttpConnection v4(port_);
  // The answer joins path, query and client with "|". The path arrives decoded, "a%20b%2Fc" as "a
  // b/c", while the query keeps its escapes, "x=%20&y".
  const HttpResponse response = v4.Request("GET", "/describe/a%20b%2Fc?x=%20&y");
  EXPECT_EQ(response.body, "/describe/a b/c|x=%20&y|127.0.0.1:" + std::to_string(LocalPort(v4)));

  std::unique_ptr<HttpConnection> v6;
  try {
    // A machine without IPv6 loopback makes the constructor throw. The test is then skipped, but
    // the IPv4 expectation above has already been checked and a failure there still counts.
    v6 = std::make_unique<HttpConnection>(port_, "::1");
  } catch (const std::exception& e) {
    GTEST_SKIP() << "no IPv6 loopback here: " << e.what();
  }
  // With no name and no query both parts are empty, hence "||". The IPv6 address stands in
  // brackets so that its colons cannot be confused with the one before the port.
  EXPECT_EQ(v6->Request("GET", "/describe/").body,
            "/describe/||[::1]:" + std::to_string(LocalPort(*v6)));
}

TEST_F(ServerTest, ReadsRequestBodiesWhateverTheirFraming) {
  HttpConnection connection(port_);
  const std::string text = "a body of some length, read in pieces of seven";
  // The sized, chunked and pipelined requests below share this connection, so a body read one byte
  // short or long would spoil the answers that follow.
  HttpResponse sized = connection.Request("POST", "/echo", {}, text);
  EXPECT_EQ(sized.body, text);
  // A body sent with Content-Length reports that length, here 46; the chunked one below has no
  // length to report and gives "chunked" instead.
  EXPECT_EQ(sized.Header("X-Declared-Length"), std::to_string(text.size()));

  // Three chunks of 5, 1 and 6 bytes make the 12 of "hello, world". The extension ";ext=1" and the
  // trailer belong to the framing and must not turn up in the body.
  connection.Send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n1;ext=1\r\n,\r\n6\r\n world\r\n0\r\nX-Trailer: t\r\n\r\n");
  HttpResponse chunked = connection.Read();
  EXPECT_EQ(chunked.body, "hello, world");
  EXPECT_EQ(chunked.Header("X-Declared-Length"), "chunked");

  // Bodies left unread are skipped, so pipelined requests behind them are served.
  connection.Send(
      "POST /ignore-body HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n0123456789"
      "POST /ignore-body HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
      "3\r\nabc\r\n0\r\n\r\n"
      "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nlast");
  // Answers come back in the order of the requests. Had the first body not been skipped, the
  // server would have read "0123456789POST" as the start of the next request line.
  EXPECT_EQ(connection.Read().body, "ignored");
  EXPECT_EQ(connection.Read().body, "ignored");
  EXPECT_EQ(connection.Read().body, "last");
}

// A request that reaches the server in pieces is read whole, wherever it is cut, and the
// connection serves the next one after it. The pauses let each piece arrive on its own
// and find the server waiting; the answers do not depend on them.
TEST_F(ServerTest, ReadsARequestThatArrivesInPieces) {
  // The pieces, put together in order, make one whole request. `body` is what /echo must send
  // back, empty for the GET rows, which carry none.
  struct Cut {
    std::string name;
    std::vector<std::string> pieces;
    std::string body;
  };
  const std::vector<Cut> cuts = {
      {"in the request line", {"GE", "T /echo HTTP/1.1\r\nHost: x\r\n\r\n"}, ""},
      {"in a header", {"GET /echo HTTP/1.1\r\nHo", "st: x\r\n\r\n"}, ""},
      {"before the blank line", {"GET /echo HTTP/1.1\r\nHost: x\r\n", "\r\n"}, ""},
      {"between the two bytes that end the header",
       {"GET /echo HTTP/1.1\r\nHost: x\r\n\r", "\n"},
       ""},
      {"between header and body",
       {"POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\n", "hello"},
       "hello"},
      {"one byte at a time",
       [] {
         // Splits the request into 53 strings of one byte, so that a cut falls at every possible
         // place: inside the names, the line ends, the length and the body.
         std::vector<std::string> bytes;
         for (const char c :
              std::string("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\nok"))
           bytes.emplace_back(1, c);
         return bytes;
       }(),
       "ok"},
  };
  for (const Cut& cut : cuts) {
    SCOPED_TRACE(cut.name);
    HttpConnection connection(port_);
    for (const std::string& piece : cut.pieces) {
      connection.Send(piece);
      // Two pieces pause 20 ms after each, 40 ms in all; the 53 single bytes pause 1 ms each,
      // which keeps that row about as short.
      std::this_thread::sleep_for(std::chrono::milliseconds(cut.pieces.size() > 8 ? 1 : 20));
    }
    const HttpResponse response = connection.Read();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, cut.body);
    EXPECT_TRUE(StillOpen(connection));
  }
}

// A keep-alive connection that sat idle between requests, and one that gets its next
// request while the previous answer is still being read, both go on.
TEST_F(ServerTest, KeepsServingAfterIdlingBetweenRequests) {
  HttpConnection connection(port_);
  for (int i = 0; i < 3; ++i) {
    // The text differs from round to round, so an answer left over from an earlier one cannot pass
    // for this one.
    const std::string text = "round " + std::to_string(i);
    EXPECT_EQ(connection.Request("POST", "/echo", {}, text).body, text);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  // The next request goes out before the previous answer has been read.
  connection.Send("GET /stream?big=1 HTTP/1.1\r\nHost: x\r\n\r\n");
  // Sent while up to 100,000 bytes of the first answer are still on their way. The server must
  // finish that answer and then turn to this request, in that order.
  connection.Send("POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 4\r\n\r\nnext");
  EXPECT_EQ(connection.Read().body, std::string(100000, 'x'));
  EXPECT_EQ(connection.Read().body, "next");

  // After idling, a request whose header is larger than one read takes, with the next
  // request in the same bytes: the rest of the first is read, and the second is
  // served from what was read with it.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  // The path alone is 20,010 bytes long, and the handler sends it back, so a byte lost where two
  // reads meet would show in the answer.
  const std::string long_path = "/describe/" + std::string(20000, 'p');
  connection.Send("GET " + long_path + " HTTP/1.1\r\nHost: x\r\n\r\n" +
                  "POST /echo HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\nsecond");
  // The path comes first, then an empty query between the two bars, then the client's address.
  EXPECT_EQ(connection.Read().body,
            long_path + "||127.0.0.1:" + std::to_string(LocalPort(connection)));
  EXPECT_EQ(connection.Read().body, "second");
  EXPECT_TRUE(StillOpen(connection));
}

TEST_F(ServerTest, ClosesAfterAnUnreadBodyTooLargeToSkip) {
  HttpConnection connection(port_);
  // 1 MiB, against the 10 bytes that the server skips in ReadsRequestBodiesWhateverTheirFraming.
  // The answer must still arrive whole before the connection ends.
  const std::string body(1 << 20, 'b');
  const HttpResponse response = connection.Request("POST", "/ignore-body", {}, body);
  EXPECT_EQ(response.body, "ignored");
  EXPECT_TRUE(connection.WaitForClose());
}

TEST_F(ServerTest, AnswersExpectContinueWhenTheHandlerReadsTheBody) {
  HttpConnection connection(port_);
  connection.Send(
      "POST /echo HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  // Read hands back the interim answer as a response of its own. The body goes out only after it,
  // so a server that waited for the body first would leave both sides waiting.
  const HttpResponse interim = connection.Read();
  EXPECT_EQ(interim.status, 100);
  connection.Send("hello");
  const HttpResponse final_answer = connection.Read();
  EXPECT_EQ(final_answer.status, 200);
  EXPECT_EQ(final_answer.body, "hello");
  EXPECT_TRUE(StillOpen(connection));

  // A handler that does not read: no go-ahead, and the connection ends after the answer.
  HttpConnection ignored(port_);
  ignored.Send(
      "POST /ignore-body HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\nContent-Length: 5\r\n\r\n");
  const HttpResponse answer = ignored.Read();
  EXPECT_EQ(answer.status, 200);
  // The five announced bytes were never asked for and never sent. The server cannot know whether
  // the next bytes would be that body or a new request, so it has to give up the connection, and
  // says so in the header.
  EXPECT_EQ(answer.Header("Connection"), "close");
  EXPECT_TRUE(ignored.WaitForClose());
}

TEST_F(ServerTest, SendsFilesWholeWithALengthOrInChunks) {
  // From a single byte to 3,145,728, with two neighbouring sizes, 16,384 and 16,385, that differ
  // by one byte. Each size is sent once with a length and once in chunks.
  for (const std::size_t size : {std::size_t{1}, std::size_t{100}, std::size_t{16384},
                                 std::size_t{16385}, std::size_t{3} << 20}) {
    std::string expected(size, '\0');
    // The pattern repeats after 251 bytes, which does not divide a power of two, so a block sent
    // twice, dropped or swapped changes the result. Byte 16,384, for example, is 69, where byte 0
    // is 0. The handler behind /file must fill its file by the same rule.
    for (std::size_t i = 0; i < size; ++i) expected[i] = static_cast<char>(i % 251);
    for (const bool chunked : {false, true}) {
      SCOPED_TRACE("size " + std::to_string(size) + (chunked ? " chunked" : " with a length"));
      HttpConnection connection(port_);
      const HttpResponse response = connection.Request(
          "GET", "/file?size=" + std::to_string(size) + (chunked ? "&chunked=1" : ""));
      EXPECT_EQ(response.status, 200);
      EXPECT_EQ(response.chunked, chunked);
      // Compared inside EXPECT_TRUE so that a mismatch prints two sizes, not up to 3 MiB of bytes
      // twice over.
      EXPECT_TRUE(response.body == expected)
          << "the body differs; " << response.body.size() << " bytes of " << size;
      EXPECT_TRUE(StillOpen(connection));
    }
  }
}

TEST_F(ServerTest, StreamedAnswerCarriesTrailersInCanonicalForm) {
  HttpConnection connection(port_);
  const HttpResponse response = connection.Request("GET", "/stream");
  // Fatal, because the next two lines index the first trailer.
  ASSERT_EQ(response.trailers.size(), 1U);
  EXPECT_EQ(response.trailers[0].first, "X-Checksum");
  EXPECT_EQ(response.trailers[0].second, "done");
  // A second stream on the same connection shows that the trailers of the first were read to their
  // end and the framing is still in step.
  const HttpResponse big = connection.Request("GET", "/stream?big=1");
  EXPECT_TRUE(big.chunked);
  EXPECT_EQ(big.body, std::string(100000, 'x'));
}

TEST_F(ServerTest, AFailingHandlerClosesItsConnectionOnlyAndIsLoggedWithATrace) {
  HttpConnection bystander(port_);
  // One answer before the failure proves that this connection is established and being served, so
  // the request at the end tests an existing connection and not a fresh one.
  ASSERT_EQ(bystander.Request("GET", "/headers").status, 200);

  HttpConnection failing(port_);
  // The client's port marks the log entry as this failure's; other tests in the suite write panic
  // entries to the same output. It is read before the connection ends.
  const std::string client = "127.0.0.1:" + std::to_string(LocalPort(failing));
  failing.Send("GET /panic HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(failing.ReadToClose(), "") << "a failed handler must send nothing";

  const auto entry = server_->WaitForLine("http: panic serving " + client + ": boom in handler");
  ASSERT_TRUE(entry) << "no panic entry for " << client;
  // The entry ends its first line with the failure; the call trace follows.
  EXPECT_TRUE(entry->ends_with("http: panic serving " + client + ": boom in handler")) << *entry;
  const std::vector<std::string> lines = server_->StdoutLines();
  // The entry is looked up among the collected lines to reach the one after it. The two assertions
  // guard the iterators before they are read.
  const auto at = std::find(lines.begin(), lines.end(), *entry);
  ASSERT_NE(at, lines.end());
  ASSERT_NE(at + 1, lines.end()) << "no call trace after the entry";
  // A trace line begins with its frame number, as in " 0# " or "12# "; the optional space allows
  // for numbers padded to two places.
  EXPECT_TRUE(std::regex_search(*(at + 1), std::regex(R"(^ ?\d+# )"))) << *(at + 1);

  // Everything else goes on: the other connection, new ones.
  EXPECT_EQ(bystander.Request("GET", "/headers").status, 200);
  EXPECT_EQ(testing_support::HttpRequest(port_, "GET", "/headers").status, 200);
}

TEST_F(ServerTest, AHandlerThatGivesUpOnItsClientClosesQuietly) {
  HttpConnection connection(port_);
  // Kept for the search at the end, where the colon after the port matters: without it, port 4000
  // would also match an entry for port 40001.
  const std::string client = "127.0.0.1:" + std::to_string(LocalPort(connection));
  connection.Send("GET /gone HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(connection.ReadToClose(), "");
  // A later failure on another connection is logged; this one never was.
  HttpConnection failing(port_);
  // The absence of a line cannot be waited for. This second failure is one that must be logged, so
  // once its entry has come, an entry for the earlier connection would have had its chance to
  // appear and the search can begin.
  failing.Send("GET /panic HTTP/1.1\r\nHost: x\r\n\r\n");
  failing.ReadToClose();
  ASSERT_TRUE(server_->WaitForLine(
      "http: panic serving 127.0.0.1:" + std::to_string(LocalPort(failing)) + ":"));
  for (const std::string& line : server_->StdoutLines()) {
    EXPECT_EQ(line.find("serving " + client + ":"), std::string::npos) << line;
  }
}

TEST_F(ServerTest, ServesConnectionsConcurrently) {
  // /wait holds its answer until /release comes in on another connection.
  HttpConnection waiting(port_);
  // The answer is not read yet, because reading it before the release would block this thread for
  // good. A server that handled one connection at a time would be held by /wait and never reach
  // /release.
  waiting.Send("GET /wait HTTP/1.1\r\nHost: x\r\n\r\n");
  HttpConnection releasing(port_);
  EXPECT_EQ(releasing.Request("GET", "/release").body, "opened");
  EXPECT_EQ(waiting.Read().body, "released");
}

// A client that half-closes still reads and is owed its answer; one that closes is gone.
TEST_F(ServerTest, TellsAWaitingHandlerThatItsClientLeftButNotThatItHalfClosed) {
  HttpConnection half_closed(port_);
  half_closed.Send("GET /wait-close HTTP/1.1\r\nHost: x\r\n\r\n");
  // Ends the client's sending but not its reading. The server sees the end of the stream, just as
  // it does at first when a client has closed altogether.
  half_closed.ShutdownWrite();
  // Once the server has read the end of the client's sending, it asks with an interim
  // answer whether the client still reads; the handler is still waiting then.
  EXPECT_EQ(half_closed.Read().status, 100);
  // The 100 above shows that the server has already noticed the end of the stream, so a handler
  // told wrongly of a departure could have logged it by now.
  for (const std::string& line : server_->StdoutLines()) {
    EXPECT_EQ(line.find("client closed /wait-close"), std::string::npos) << line;
  }

  auto leaving = std::make_unique<HttpConnection>(port_);
  leaving->Send("GET /wait-close HTTP/1.1\r\nHost: x\r\n\r\n");
  // Destroying the connection closes both directions, in contrast to the half-closed one, which
  // stays open until the test ends.
  leaving.reset();
  EXPECT_TRUE(server_->WaitForLine("client closed /wait-close"));
  std::size_t told = 0;
  for (const std::string& line : server_->StdoutLines()) {
    if (line.find("client closed /wait-close") != std::string::npos) ++told;
  }
  // Exactly one line: the client that left is reported once, and the half-closed one still not at
  // all. The count takes in the output of the whole suite, so another test that used /wait-close
  // would upset it.
  EXPECT_EQ(told, 1U);
}

// Each accepted socket sends small answers at once and probes an idle client every
// three minutes, so that a peer that vanished without a word is found out.
TEST_F(ServerTest, AcceptedSocketsHaveNoDelayAndKeepAlive) {
  HttpConnection connection(port_);
  // An answer proves that the server has accepted the connection. Before that, the connection
  // could still be waiting in the listen queue, with no descriptor in the server for ServerEnd to
  // find.
  ASSERT_EQ(connection.Request("GET", "/no-answer").status, 200);
  const UniqueFd accepted = ServerEnd(*server_, connection);
  ASSERT_TRUE(accepted.valid()) << "no socket of the server has this client as its peer";
  struct Option {
    const char* name;
    int level;
    int option;
    int want;
  };
  // SO_KEEPALIVE turns probing on; the other two give the seconds of silence before the first
  // probe and between later ones, 180 being three minutes. Without SO_KEEPALIVE these times would
  // have no effect, so it is checked along with them.
  for (const Option& o : {Option{"TCP_NODELAY", IPPROTO_TCP, TCP_NODELAY, 1},
                          Option{"SO_KEEPALIVE", SOL_SOCKET, SO_KEEPALIVE, 1},
                          Option{"TCP_KEEPIDLE", IPPROTO_TCP, TCP_KEEPIDLE, 180},
                          Option{"TCP_KEEPINTVL", IPPROTO_TCP, TCP_KEEPINTVL, 180}}) {
    EXPECT_EQ(IntOption(accepted.get(), o.level, o.option), o.want) << o.name;
  }
}

}  // namespace
