// Clients that go away in the middle: of a file's answer, of an upload, and (developer
// mode) of a proxied answer or upload. Each ends its own connection only; the server
// serves the next request, writes nothing to standard error, and no secret reaches
// any output.
#include <sys/socket.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/faults/fault_server.h"
#include "tests/proxy/test_upstream.h"
#include "tests/support/http_client.h"
#include "tools/mongotest/fixture/test_server.h"

namespace faults {
namespace {

using testing_support::HttpConnection;
using testing_support::HttpResponse;

// Ends a connection with a reset instead of a close, as a client that crashes does.
void Reset(HttpConnection& connection) {
  const linger hard{1, 0};
  setsockopt(connection.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

// Reads up to `count` bytes of whatever the server sends, or less at end of stream.
std::string ReadSome(HttpConnection& connection, std::size_t count) {
  std::string bytes(count, '\0');
  std::size_t have = 0;
  while (have < count) {
    const ssize_t n = recv(connection.fd(), bytes.data() + have, count - have, 0);
    if (n <= 0) break;
    have += static_cast<std::size_t>(n);
  }
  bytes.resize(have);
  return bytes;
}

class VanishingClient : public testing::Test {
 protected:
  void TearDown() override {
    if (!server_) return;
    EXPECT_TRUE(server_->process().Running());
    EXPECT_EQ(server_->process().Stderr(), "");
    server_->ExpectNoSecrets();
  }

  void Start(bool devmode) {
    server_ = std::make_unique<FaultServer>(
        FaultServerOptions{.dbhost = WithLogin(mongo_.host()), .devmode = devmode});
  }

  // A bystander on its own keep-alive connection still gets the style sheet.
  void ExpectServing(HttpConnection& bystander, const char* after) {
    const HttpResponse answer = bystander.Request("GET", "/app.css");
    EXPECT_EQ(answer.status, 200) << "after " << after;
    EXPECT_EQ(answer.body, kStyle) << "after " << after;
    EXPECT_EQ(server_->Get("/app.css").status, 200) << "a new connection, after " << after;
  }

  mongotest::TestServer mongo_{{.user = kDbUser, .password = kDbPassword, .replica_set = {}}};
  std::unique_ptr<FaultServer> server_;
};

TEST_F(VanishingClient, MidAnswerAndMidUploadEndOnlyTheirOwnConnection) {
  Start(false);
  HttpConnection bystander(server_->port());
  const struct {
    const char* what;
    std::string request;
    std::size_t read_before_leaving;  // of the answer
    bool reset;
  } cases[] = {
      {"a large file, closed after 64 KiB", "GET /large.bin HTTP/1.1\r\nHost: a\r\n\r\n", 64 * 1024,
       false},
      {"a large file, reset after 64 KiB", "GET /large.bin HTTP/1.1\r\nHost: a\r\n\r\n", 64 * 1024,
       true},
      {"a large file, reset before reading", "GET /large.bin HTTP/1.1\r\nHost: a\r\n\r\n", 0, true},
      {"a range of the large file, reset",
       "GET /large.bin HTTP/1.1\r\nHost: a\r\n"
       "Range: bytes=1000-9999999\r\n\r\n",
       4096, true},
      {"an upload of 8 MiB, gone after 256 KiB",
       "POST /upload HTTP/1.1\r\nHost: a\r\nContent-Length: 8388608\r\n\r\n" +
           std::string(256 * 1024, 'u'),
       0, false},
      {"an upload of 8 MiB, reset after 256 KiB",
       "POST /upload HTTP/1.1\r\nHost: a\r\nContent-Length: 8388608\r\n\r\n" +
           std::string(256 * 1024, 'u'),
       0, true},
      {"a chunked upload, gone mid-chunk",
       "POST /upload HTTP/1.1\r\nHost: a\r\nTransfer-Encoding: chunked\r\n\r\n100000\r\n" +
           std::string(1000, 'c'),
       0, false},
  };
  for (const auto& c : cases) {
    for (int round = 0; round < 5; ++round) {
      HttpConnection leaving(server_->port());
      leaving.Send(c.request);
      if (c.read_before_leaving > 0) {
        EXPECT_EQ(ReadSome(leaving, c.read_before_leaving).size(), c.read_before_leaving) << c.what;
      }
      if (c.reset) Reset(leaving);
    }
    ExpectServing(bystander, c.what);
  }
}

// The scan of the outputs finds a secret when one is there; so its silence means
// something.
TEST(SecretScan, FindsEachSecretInAnAnswer) {
  mongotest::TestServer mongo({.user = kDbUser, .password = kDbPassword, .replica_set = {}});
  FaultServer server(FaultServerOptions{.dbhost = WithLogin(mongo.host())});
  for (const std::string_view secret :
       {kDemoPassword, kAdminPassword, std::string_view(kDbPassword), kHashPrefix}) {
    std::string which;
    EXPECT_TRUE(HoldsSecret("before " + std::string(secret) + " after", which));
    EXPECT_EQ(which, secret);
  }
  server.Keep(std::string("{\"pwd\": \"") + std::string(kHashPrefix) + "v=19$...\"}");
  EXPECT_NONFATAL_FAILURE(server.ExpectNoSecrets(), "an answer holds $argon2id$");
}

class VanishingProxyClient : public VanishingClient {
 protected:
  void SetUp() override {
    // The server looks for its upstream on port 3000 of loopback.
    for (const char* address : {"127.0.0.1", "::1"}) {
      proxy_test::TestUpstream probe(
          address, [](proxy_test::UpstreamSide&, const proxy_test::ReceivedRequest&) {});
      if (!probe.listening() && probe.error().find("in use") != std::string::npos) {
        GTEST_SKIP() << probe.error();
      }
    }
  }
};

TEST_F(VanishingProxyClient, MidProxiedAnswerTheUpstreamConnectionEndsToo) {
  std::atomic<int> upstream_saw_close{0};
  proxy_test::TestUpstream upstream(
      "127.0.0.1", [&](proxy_test::UpstreamSide& side, const proxy_test::ReceivedRequest& got) {
        if (got.target != "/slow") {
          side.Send(proxy_test::Answer(200, {}, "fine"));
          return;
        }
        // 64 MiB announced, 256 KiB sent; then nothing until the proxy lets go.
        side.Send("HTTP/1.1 200 OK\r\nContent-Length: 67108864\r\n\r\n");
        side.Send(std::string(256 * 1024, 'p'));
        if (side.WaitForPeerClose(std::chrono::seconds(20))) ++upstream_saw_close;
        side.Close();
      });
  // Port 3000 may have been taken by something outside the test since the probe.
  if (!upstream.listening()) GTEST_SKIP() << upstream.error();
  Start(true);
  HttpConnection bystander(server_->port());
  constexpr int kRounds = 4;
  for (int round = 0; round < kRounds; ++round) {
    HttpConnection leaving(server_->port());
    leaving.Send("GET /slow HTTP/1.1\r\nHost: a\r\n\r\n");
    EXPECT_EQ(ReadSome(leaving, 64 * 1024).size(), 64u * 1024u);
    if (round % 2 == 1) Reset(leaving);
  }
  // Each upstream connection ends once its client is gone; bounded wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (upstream_saw_close.load() < kRounds && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(upstream_saw_close.load(), kRounds);
  const HttpResponse after = bystander.Request("GET", "/other");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, "fine");
}

TEST_F(VanishingProxyClient, MidProxiedUploadTheServerGoesOn) {
  proxy_test::TestUpstream upstream(
      "127.0.0.1", [&](proxy_test::UpstreamSide& side, const proxy_test::ReceivedRequest&) {
        side.Send(proxy_test::Answer(200, {}, "fine"));
      });
  // Port 3000 may have been taken by something outside the test since the probe.
  if (!upstream.listening()) GTEST_SKIP() << upstream.error();
  Start(true);
  HttpConnection bystander(server_->port());
  for (int round = 0; round < 4; ++round) {
    HttpConnection leaving(server_->port());
    leaving.Send("POST /upload HTTP/1.1\r\nHost: a\r\nContent-Length: 8388608\r\n\r\n" +
                 std::string(512 * 1024, 'u'));
    // The proxy has begun to forward the body before the client goes.
    EXPECT_TRUE(upstream.WaitForBodyBytes(64 * 1024)) << "round " << round;
    if (round % 2 == 1) Reset(leaving);
  }
  const HttpResponse after = bystander.Request("GET", "/other");
  EXPECT_EQ(after.status, 200);
  EXPECT_EQ(after.body, "fine");
}

}  // namespace
}  // namespace faults
