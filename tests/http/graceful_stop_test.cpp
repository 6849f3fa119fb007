// The product binary stopped by SIGTERM or SIGINT while it serves: answers in progress
// finish, idle connections end, new ones are refused, and the process ends as the
// signal ends it, within the drain time.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/mongo/connect.h"
#include "platform/mongo/init.h"
#include "tests/support/http_client.h"
#include "tests/support/product_server.h"
#include "tools/mongotest/bson/test_json.h"

namespace graceful_stop_test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing_support::HttpConnection;
using testing_support::HttpRequest;
using testing_support::HttpResponse;
using testing_support::ProductServer;

constexpr std::uintmax_t kLargeSize = 64ULL << 20;  // large.bin: more than sockets buffer

// A working directory whose public/ holds an entry page and a large file.
class Site {
 public:
  Site() : dir_(fs::temp_directory_path() / ("stop-test-" + std::to_string(::getpid()))) {
    fs::create_directories(dir_ / "public");
    std::ofstream(dir_ / "public" / "index.html") << "<p>entry</p>\n";
    std::ofstream(dir_ / "public" / "large.bin").close();
    fs::resize_file(dir_ / "public" / "large.bin", kLargeSize);
  }
  ~Site() {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;
  [[nodiscard]] const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

void RunAdminCommand(const std::string& host, const std::string& json) {
  platform::mongo::Init();
  platform::mongo::UriPtr uri;
  platform::mongo::ClientPtr client;
  platform::Error err = platform::mongo::ParseUri("mongodb://" + host, uri);
  if (!err) err = platform::mongo::NewClient(*uri, client);
  if (!err) err = platform::mongo::RunCommand(*client, "admin", *mongotest::Json(json));
  ASSERT_FALSE(err) << json << ": " << err.message();
}

bool Connects(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0;
  ::close(fd);
  return connected;
}

// Reads the rest of an answer whose header `head` was read, up to its Content-Length.
std::uintmax_t ReadBodyBytes(HttpConnection& connection, std::uintmax_t wanted) {
  std::uintmax_t got = 0;
  std::array<char, 65536> buffer{};
  while (got < wanted) {
    const ssize_t n = ::recv(connection.fd(), buffer.data(), buffer.size(), 0);
    if (n <= 0) break;
    got += static_cast<std::uintmax_t>(n);
  }
  return got;
}

// Asks for large.bin and reads its first bytes, then nothing more: the answer stays in
// progress for as long as the test keeps the connection.
void StartStuckDownload(HttpConnection& connection) {
  connection.Send("GET /large.bin HTTP/1.1\r\nHost: a\r\n\r\n");
  std::array<char, 1024> first{};
  ASSERT_GT(::recv(connection.fd(), first.data(), first.size(), 0), 0);
}

bool HasMessage(const ProductServer& server, std::string_view start) {
  for (const std::string& m : server.Messages()) {
    if (m.starts_with(start)) return true;
  }
  return false;
}

TEST(GracefulStop, AnswersInProgressFinishIdleConnectionsEndNewOnesAreRefused) {
  const Site site;
  ProductServer server({.working_directory = site.dir()});
  const int port = server.port();
  RunAdminCommand(server.mongo()->host(),
                  R"({"configureFailPoint": "failCommand", "mode": {"times": 1},
                      "data": {"failCommands": ["find"], "blockConnection": true,
                               "blockTimeMS": 2000}})");

  // A listing held by the database, a large file in flight, an idle keep-alive
  // connection.
  auto listing = std::async(std::launch::async, [port] {
    HttpConnection connection(port);
    return connection.Request("GET", "/api");
  });
  HttpConnection file(port);
  file.Send("GET /large.bin HTTP/1.1\r\nHost: a\r\n\r\n");
  std::array<char, 4096> first{};
  ASSERT_GT(::recv(file.fd(), first.data(), first.size(), 0), 0);
  HttpConnection idle(port);
  ASSERT_EQ(idle.Request("GET", "/").status, 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the listing waits

  const auto signalled = Clock::now();
  server.process().Signal(SIGTERM);
  ASSERT_TRUE(server.process().WaitForLine("http: stopping on SIGTERM"));
  EXPECT_TRUE(idle.WaitForClose(std::chrono::seconds(5))) << "the idle connection stayed";
  EXPECT_FALSE(Connects(port)) << "a new connection was taken";

  // The file's header is in `first`; the rest of its bytes follow, whole.
  const std::string head(first.data(), first.size());
  ASSERT_TRUE(head.starts_with("HTTP/1.1 200 ")) << head.substr(0, 200);
  const std::size_t end = head.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  const std::uintmax_t already = first.size() - (end + 4);
  EXPECT_EQ(already + ReadBodyBytes(file, kLargeSize - already), kLargeSize);
  EXPECT_TRUE(file.WaitForClose(std::chrono::seconds(5)));

  const HttpResponse answer = listing.get();
  EXPECT_EQ(answer.status, 200);
  EXPECT_TRUE(answer.body.starts_with("[")) << answer.body.substr(0, 200);

  EXPECT_EQ(server.process().WaitForExit(std::chrono::seconds(12)), std::nullopt);
  EXPECT_FALSE(server.process().Running());
  EXPECT_LT(Clock::now() - signalled, std::chrono::seconds(10));
  EXPECT_TRUE(HasMessage(server, "http: stopped: 2 answers finished"));
  EXPECT_FALSE(HasMessage(server, "http: stopped: 2 answers finished; the rest cut short"));
}

TEST(GracefulStop, ASecondSignalEndsTheWaitAtOnce) {
  const Site site;
  ProductServer server({.working_directory = site.dir()});
  // A client that reads nothing of its large answer holds the stop.
  HttpConnection stuck(server.port());
  ASSERT_NO_FATAL_FAILURE(StartStuckDownload(stuck));

  server.process().Signal(SIGINT);
  ASSERT_TRUE(server.process().WaitForLine("http: stopping on SIGINT"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(server.process().Running()) << "the stop did not wait for the answer";
  const auto second = Clock::now();
  server.process().Signal(SIGINT);
  EXPECT_EQ(server.process().WaitForExit(std::chrono::seconds(5)), std::nullopt);
  EXPECT_FALSE(server.process().Running());
  EXPECT_LT(Clock::now() - second, std::chrono::seconds(2));
  EXPECT_TRUE(HasMessage(
      server, "http: stopped: 0 answers finished; the rest cut short by a second signal"));
}

TEST(GracefulStop, TheDrainTimeEndsAStopThatAnAnswerHolds) {
  const Site site;
  ProductServer server({.working_directory = site.dir()});
  HttpConnection stuck(server.port());
  ASSERT_NO_FATAL_FAILURE(StartStuckDownload(stuck));

  server.process().Signal(SIGTERM);
  EXPECT_EQ(server.process().WaitForExit(std::chrono::seconds(15)), std::nullopt);
  EXPECT_FALSE(server.process().Running());
  EXPECT_TRUE(HasMessage(
      server, "http: stopped: 0 answers finished; the rest cut short by the drain time"));
}

// The status a shell sees: the process still ends by the signal it was sent.
TEST(GracefulStop, TheProcessEndsByItsSignal) {
  struct Case {
    int signal;
    std::string status;
  };
  for (const Case& c : {Case{SIGTERM, "143"}, Case{SIGINT, "130"}}) {
    SCOPED_TRACE(c.status);
    // The shell passes its signal on to the server and reports how the server ended.
    ProductServer server({.wrapper = "/bin/sh",
                          .wrapper_args = {"-c",
                                           "trap 'kill -" + std::to_string(c.signal) + " $child' " +
                                               std::to_string(c.signal) +
                                               "; \"$@\" & child=$!; wait $child; wait $child; "
                                               "echo \"exit status $?\"",
                                           "sh"}});
    // A shell starts a background job with SIGINT ignored, and the server takes the
    // signals over only once it serves: an answer shows that it does.
    ASSERT_GT(HttpRequest(server.port(), "GET", "/").status, 0);
    server.process().Signal(c.signal);
    EXPECT_TRUE(server.process().WaitForLine("exit status " + c.status));
  }
}

}  // namespace
}  // namespace graceful_stop_test
