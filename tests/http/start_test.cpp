// The product binary: its start-up lines in both modes, its route table as a client
// sees it, a listener that cannot start, its limit of open file descriptors, and the
// accept loop when the process runs out of them.
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "tests/support/http_client.h"
#include "tests/support/product_server.h"

namespace start_test {

using testing_support::BindEveryInterface;
using testing_support::Message;
using testing_support::WaitUntilListening;

namespace {

using testing_support::HttpConnection;
using testing_support::HttpResponse;

TEST(Start, ProductionLogsTheModeTheStaticRootAndThePort) {
  const testing_support::ProductServer product;
  const int port = product.port();
  testing_support::Process& server = product.process();

  const std::vector<std::string> messages = product.Messages();
  ASSERT_GE(messages.size(), 4U);
  EXPECT_EQ(messages[0], "MongoHost " + product.db_host());
  EXPECT_EQ(messages[1], "Production");
  EXPECT_EQ(messages[2], "static: " + (product.working_directory() / "public").string());
  EXPECT_EQ(messages[3], "Server Starting at : " + std::to_string(port));
  const std::vector<std::string> lines = server.StdoutLines();
  EXPECT_NE(lines[0].find("core.New:"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("server.Start:"), std::string::npos) << lines[1];
  EXPECT_NE(lines[3].find("server.Start:"), std::string::npos) << lines[3];

  EXPECT_EQ(testing_support::HttpRequest(port, "GET", "/x/../api").status, 301);
}

TEST(Start, AnyNonEmptyDevmodeIsDeveloperMode) {
  for (const std::string devmode : {"1", "false", "0", "no", " "}) {
    SCOPED_TRACE("DEVMODE=\"" + devmode + "\"");
    const int port = testing_support::FreePort();
    const testing_support::ProductServer product(
        {.env = {{"PORT", std::to_string(port)}, {"DEVMODE", devmode}},
         .wait_until_listening = false});
    testing_support::Process& server = product.process();
    ASSERT_TRUE(server.WaitForLine("Server Starting at :")) << server.Stderr();
    ASSERT_TRUE(WaitUntilListening(port));
    const std::vector<std::string> messages = product.Messages();
    ASSERT_GE(messages.size(), 3U);
    EXPECT_EQ(messages[1], "Developer mode");
    EXPECT_EQ(messages[2], "Server Starting at : " + std::to_string(port));
    // Serving: the router still answers for itself before the proxy is asked.
    EXPECT_EQ(testing_support::HttpRequest(port, "GET", "/x/../a").status, 301);
  }

  const int port = testing_support::FreePort();
  const testing_support::ProductServer product(
      {.env = {{"PORT", std::to_string(port)}, {"DEVMODE", ""}}, .wait_until_listening = false});
  testing_support::Process& server = product.process();
  ASSERT_TRUE(server.WaitForLine("Server Starting at :"));
  EXPECT_EQ(product.Messages().at(1), "Production");
}

struct RouteRow {
  std::string method;
  std::string target;
  int status = 0;          // 0: an answer of the front end or, with `users`, the users endpoint
  std::string location{};  // of a redirect
  std::optional<std::string> body{};
  bool users = false;  // answered by the users endpoint: JSON
};

TEST(Start, RouteTableAsAClientSeesIt) {
  const testing_support::ProductServer product;
  const int port = product.port();

  const std::vector<RouteRow> rows = {
      {"GET", "/x/../api", 301, "/api", "<a href=\"/api\">Moved Permanently</a>.\n\n"},
      {"GET", "/x/../api?q=1&r=%20", 301, "/api?q=1&r=%20"},
      {"POST", "/x/../api", 301, "/api", ""},
      {"HEAD", "/x/../api", 301, "/api"},
      {"GET", "//users//7", 301, "/users/7"},
      {"GET", "/a/./b/", 301, "/a/b/"},
      {"GET", "/users/7/..", 301, "/users"},
      {"GET", "/%2e%2e/api", 301, "/api"},
      {"CONNECT", "example.com:443", 404, "", "404 page not found\n"},
      // "/api" exactly is the users endpoint, whatever the query; every other path is the
      // front end's.
      {"GET", "/api", 0, "", std::nullopt, true},
      {"GET", "/api?page=2", 0, "", std::nullopt, true},
      {"GET", "/api/", 0},
      {"GET", "/apis", 0},
      {"GET", "/", 0},
      {"GET", "/users/7", 0},
  };
  for (const RouteRow& row : rows) {
    SCOPED_TRACE(row.method + " " + row.target);
    HttpConnection connection(port);
    const HttpResponse response = connection.Request(row.method, row.target);
    if (row.status == 0) {
      EXPECT_NE(response.status, 301);
      EXPECT_NE(response.status, 404);
      EXPECT_EQ(response.Header("Content-Type") == "application/json", row.users);
      continue;
    }
    EXPECT_EQ(response.status, row.status);
    EXPECT_EQ(response.Header("Location").value_or(""), row.location);
    if (row.body) {
      EXPECT_EQ(response.body, *row.body);
    }
  }
}

struct ListenRow {
  std::string name;
  std::string port;
  std::string failure;  // the start of the message after "listen tcp :<port>: "
};

TEST(Start, AListenerThatCannotStartEndsTheProcessWithOneLineAndStatusOne) {
  // A port held by someone else, on every interface.
  const int held_port = testing_support::FreePort();
  const platform::posix::UniqueFd holder = BindEveryInterface(held_port);
  ASSERT_TRUE(holder.valid());
  ASSERT_EQ(::listen(holder.get(), 1), 0);

  const std::vector<ListenRow> rows = {
      {"port in use", std::to_string(held_port), "bind: Address already in use"},
      {"no port at all", "http-ish", "lookup http-ish: "},
      {"a number beyond the ports", "70000", "invalid port 70000"},
      {"a negative number", "-1", "invalid port -1"},
  };
  for (const ListenRow& row : rows) {
    SCOPED_TRACE(row.name);
    const testing_support::ProductServer product(
        {.env = {{"PORT", row.port}}, .wait_until_listening = false});
    testing_support::Process& server = product.process();
    EXPECT_EQ(server.WaitForExit(), 1) << server.Stderr();
    EXPECT_TRUE(server.WaitForLine("listen tcp :"));
    const std::vector<std::string> messages = product.Messages();
    ASSERT_GE(messages.size(), 2U);
    EXPECT_EQ(messages[messages.size() - 2], "Server Starting at : " + row.port);
    EXPECT_TRUE(messages.back().starts_with("listen tcp :" + row.port + ": " + row.failure))
        << messages.back();
  }
}

// Waits until `count` lines of standard output contain `text`.
bool WaitForLines(testing_support::Process& process, const std::string& text, std::size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    const std::vector<std::string> lines = process.StdoutLines();
    const auto found = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
      return line.find(text) != std::string::npos;
    });
    if (static_cast<std::size_t>(found) >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The soft limit of open descriptors is lifted to the hard one: the event loops of a
// large machine keep more files open at rest than the usual soft 1024 would leave room
// for beside the connections.
TEST(Start, TheSoftLimitOfOpenFilesIsRaisedToTheHardOne) {
  const testing_support::ProductServer product(
      {.wrapper = "/usr/bin/prlimit", .wrapper_args = {"--nofile=256:1024"}});
  std::ifstream file("/proc/" + std::to_string(product.process().pid()) + "/limits");
  std::string line;
  while (std::getline(file, line) && !line.starts_with("Max open files")) {
  }
  std::istringstream fields(line.substr(std::string_view("Max open files").size()));
  std::string soft;
  std::string hard;
  fields >> soft >> hard;
  EXPECT_EQ(soft, "1024") << line;
  EXPECT_EQ(hard, "1024") << line;
}

TEST(Start, AcceptBacksOffWhileOutOfFileDescriptorsAndServesAgainAfterwards) {
#ifdef SANITIZED_BUILD
  // UBSan probes memory for its vptr checks through a pipe; with no descriptor left it
  // reports a false failure and ends the process, so the case cannot run there.
  GTEST_SKIP() << "needs free descriptors in a sanitized server";
#endif
  const int port = testing_support::FreePort();
  // Room for what the server opens at start (a few descriptors per thread, one thread
  // per core) and for a few dozen connections.
  const unsigned cores = std::max(2U, std::thread::hardware_concurrency());
  const unsigned long limit = 3UL * cores + 40;
  const testing_support::ProductServer product({.env = {{"PORT", std::to_string(port)}},
                                                .wait_until_listening = false,
                                                .open_files_limit = limit});
  testing_support::Process& server = product.process();
  ASSERT_TRUE(server.WaitForLine("Server Starting at :")) << server.Stderr();
  ASSERT_TRUE(WaitUntilListening(port));
  ASSERT_EQ(testing_support::HttpRequest(port, "GET", "/x/../a").status, 301);

  // More connections than the server has descriptors; the rest wait in its backlog.
  std::vector<std::unique_ptr<HttpConnection>> clients;
  for (unsigned long i = 0; i < limit + 20; ++i) {
    clients.push_back(std::make_unique<HttpConnection>(port));
  }

  const auto first = server.WaitForLine("retrying in 5ms");
  ASSERT_TRUE(first) << "no accept error was logged";
  EXPECT_NE(Message(*first).find("http: Accept error: "), std::string::npos) << *first;
  EXPECT_NE(first->find("Too many open files"), std::string::npos) << *first;
  // Each further failure in a row waits twice as long.
  EXPECT_TRUE(server.WaitForLine("; retrying in 10ms"));
  EXPECT_TRUE(server.WaitForLine("; retrying in 20ms"));
  EXPECT_TRUE(server.WaitForLine("; retrying in 40ms"));

  clients.clear();
  EXPECT_EQ(testing_support::HttpRequest(port, "GET", "/x/../a").status, 301)
      << "the server did not serve again once descriptors were free";
  EXPECT_TRUE(server.Running());

  // A successful accept starts the pauses over: the next shortage waits 5 ms first.
  for (unsigned long i = 0; i < limit + 20; ++i) {
    clients.push_back(std::make_unique<HttpConnection>(port));
  }
  EXPECT_TRUE(WaitForLines(server, "; retrying in 5ms", 2)) << "the pause was not reset";
  clients.clear();
  EXPECT_EQ(testing_support::HttpRequest(port, "GET", "/x/../a").status, 301);
}

}  // namespace
}  // namespace start_test
