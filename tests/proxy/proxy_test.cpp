// The reverse proxy of developer mode, end to end: the real server binary with DEVMODE
// set, a MongoDB test server for its start-up, and a small upstream on port 3000 that
// records what reaches it and answers as each case needs.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/proxy/test_upstream.h"
#include "tests/support/http_client.h"
#include "tests/support/process.h"
#include "tests/support/product_server.h"

namespace proxy_test {
namespace {

using testing_support::HttpConnection;
using testing_support::HttpResponse;
using testing_support::Process;

// A body of `size` bytes with a pattern that shows reordering and loss.
std::string Pattern(std::size_t size, std::size_t offset = 0) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((offset + i) % 251);
  return out;
}

// Peak resident memory of a process, in KiB.
long PeakResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// Why port 3000 cannot be used by the tests: something outside them holds it on one of
// the loopback addresses; empty when it is free.
std::string PortTakenBy() {
  for (const char* address : {"127.0.0.1", "::1"}) {
    TestUpstream probe(address, [](UpstreamSide&, const ReceivedRequest&) {});
    if (!probe.listening() && probe.error().find("in use") != std::string::npos) {
      return probe.error();
    }
  }
  return {};
}

class ProxyTest : public testing::Test {
 protected:
  void SetUp() override {
    if (const std::string taken = PortTakenBy(); !taken.empty()) GTEST_SKIP() << taken;
  }

  void TearDown() override {
    // A sanitizer's report in a sanitizer build, or anything else the server had to
    // say on standard error, is a fault even when the answers looked right.
    if (server_) {
      EXPECT_EQ(server_->Stderr(), "");
    }
  }

  // Starts the upstream on port 3000 of `address`.
  void StartUpstream(AnswerFunction answer, const std::string& address = "127.0.0.1") {
    upstream_ = std::make_unique<TestUpstream>(address, std::move(answer));
    ASSERT_TRUE(upstream_->listening()) << upstream_->error();
  }

  struct Wrapper {
    std::string program;
    std::vector<std::string> args;
  };

  // Starts the server in developer mode, under `wrapper` if one is given, and waits
  // until it accepts connections.
  void StartServer(Wrapper wrapper = {}) {
    product_ = std::make_unique<testing_support::ProductServer>(testing_support::ProductOptions{
        .env = {{"DEVMODE", "1"}, {"DEMOPWD", "demo-password"}, {"ADMINPWD", "admin-password"}},
        .wrapper = std::move(wrapper.program),
        .wrapper_args = std::move(wrapper.args),
    });
    server_ = &product_->process();
    port_ = product_->port();
  }

  // Sends raw request bytes on a new connection and reads the answer.
  HttpResponse Exchange(const std::string& request, bool head = false) {
    HttpConnection connection(port_);
    connection.Send(request);
    return connection.Read(head);
  }

  std::unique_ptr<TestUpstream> upstream_;
  std::unique_ptr<testing_support::ProductServer> product_;
  Process* server_ = nullptr;  // product_'s process
  int port_ = 0;
};

void AnswerOk(UpstreamSide& side, const ReceivedRequest&) { side.Send(Answer(200, {}, "ok")); }

TEST_F(ProxyTest, RequestArrivesWithoutHopByHopHeadersAndWithHostAndQueryAsSent) {
  StartUpstream(AnswerOk);
  StartServer();
  const HttpResponse response = Exchange(
      "GET /some/path%20x?q=1&r=%2F HTTP/1.1\r\n"
      "Host: app.test:8443\r\n"
      "Connection: keep-alive, X-Named-Hop\r\n"
      "X-Named-Hop: gone\r\n"
      "Keep-Alive: timeout=5\r\n"
      "Proxy-Connection: keep-alive\r\n"
      "Proxy-Authorization: Basic eDp5\r\n"
      "TE: trailers\r\n"
      "Trailer: X-Sum\r\n"
      "X-Kept: yes\r\n"
      "\r\n");
  ASSERT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "ok");

  ASSERT_EQ(upstream_->requests().size(), 1U);
  const ReceivedRequest got = upstream_->requests()[0];
  EXPECT_EQ(got.method, "GET");
  EXPECT_EQ(got.target, "/some/path%20x?q=1&r=%2F");
  EXPECT_EQ(got.Header("Host"), "app.test:8443");
  EXPECT_EQ(got.Header("X-Kept"), "yes");
  for (const char* name : {"Connection", "X-Named-Hop", "Keep-Alive", "Proxy-Connection",
                           "Proxy-Authorization", "TE", "Trailer", "Upgrade", "User-Agent"}) {
    EXPECT_EQ(got.HeaderCount(name), 0U) << name << " reached the upstream";
  }
  EXPECT_EQ(got.Header("X-Forwarded-For"), "127.0.0.1");
}

TEST_F(ProxyTest, ForwardedForListsEarlierAddressesThenTheClient) {
  StartUpstream(AnswerOk);
  StartServer();
  struct Case {
    std::string headers;
    std::string want;
  };
  const std::vector<Case> cases{
      {"", "127.0.0.1"},
      {"X-Forwarded-For: 203.0.113.9\r\n", "203.0.113.9, 127.0.0.1"},
      {"X-Forwarded-For: 203.0.113.9, 198.51.100.1\r\nX-Forwarded-For: 192.0.2.44\r\n",
       "203.0.113.9, 198.51.100.1, 192.0.2.44, 127.0.0.1"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(Exchange("GET / HTTP/1.1\r\nHost: x\r\n" + cases[i].headers + "\r\n").status, 200);
    const ReceivedRequest got = upstream_->requests().at(i);
    EXPECT_EQ(got.HeaderCount("X-Forwarded-For"), 1U) << cases[i].want;
    EXPECT_EQ(got.Header("X-Forwarded-For"), cases[i].want);
  }
}

TEST_F(ProxyTest, UserAgentGoesOnlyWhenTheClientSentOne) {
  StartUpstream(AnswerOk);
  StartServer();
  ASSERT_EQ(Exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
  ASSERT_EQ(Exchange("GET / HTTP/1.1\r\nHost: x\r\nUser-Agent: probe/1\r\n\r\n").status, 200);
  EXPECT_EQ(upstream_->requests().at(0).HeaderCount("User-Agent"), 0U);
  EXPECT_EQ(upstream_->requests().at(1).Header("User-Agent"), "probe/1");
}

TEST_F(ProxyTest, AnswerComesBackWithoutHopByHopHeaders) {
  StartUpstream([](UpstreamSide& side, const ReceivedRequest&) {
    side.Send(Answer(201,
                     {"Connection: X-Named-Hop", "X-Named-Hop: 1", "Keep-Alive: timeout=5",
                      "Proxy-Authenticate: Basic", "Upgrade: h2c", "X-Kept: 1", "Set-Cookie: a=1",
                      "Set-Cookie: b=2", "Content-Type: text/plain"},
                     "created"));
  });
  StartServer();
  const HttpResponse response = Exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(response.status, 201);
  EXPECT_EQ(response.body, "created");
  EXPECT_EQ(response.Header("X-Kept"), "1");
  EXPECT_EQ(response.Header("Content-Type"), "text/plain");
  EXPECT_EQ(response.HeaderCount("Set-Cookie"), 2U);
  for (const char* name : {"X-Named-Hop", "Keep-Alive", "Proxy-Authenticate", "Upgrade"}) {
    EXPECT_EQ(response.HeaderCount(name), 0U) << name << " reached the client";
  }
}

// An answer that reaches the proxy whole with its header, and one whose body is still
// coming, leave it alike: the status with the upstream's own reason for a code of its
// own, the upstream's fields and "Date", the length, and a connection that goes on;
// for clients of either version.
TEST_F(ProxyTest, AnswersThatCameWholeOrInPiecesLeaveAlike) {
  const std::string large = Pattern(200000);
  StartUpstream([&](UpstreamSide& side, const ReceivedRequest& request) {
    const std::string body = request.target == "/large" ? large : "small";
    side.Send(
        "HTTP/1.1 299 Held Back\r\nDate: Mon, 01 Jan 2024 00:00:00 GMT\r\n"
        "X-Kept: 1\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body);
  });
  StartServer();
  struct Case {
    const char* version;
    const char* connection;  // the client's "Connection" header, when it sends one
  };
  for (const Case c : {Case{"HTTP/1.1", ""}, Case{"HTTP/1.0", "Connection: keep-alive\r\n"}}) {
    SCOPED_TRACE(c.version);
    HttpConnection connection(port_);
    for (const char* target : {"/small", "/large", "/small"}) {
      SCOPED_TRACE(target);
      connection.Send(std::string("GET ") + target + " " + c.version + "\r\nHost: x\r\n" +
                      c.connection + "\r\n");
      const HttpResponse response = connection.Read();
      EXPECT_EQ(response.version, c.version);
      EXPECT_EQ(response.status, 299);
      EXPECT_EQ(response.reason, "Held Back");
      EXPECT_EQ(response.Header("Date"), "Mon, 01 Jan 2024 00:00:00 GMT");
      EXPECT_EQ(response.Header("X-Kept"), "1");
      EXPECT_FALSE(response.chunked);
      const std::string& expected = std::string(target) == "/large" ? large : "small";
      EXPECT_EQ(response.Header("Content-Length"), std::to_string(expected.size()));
      EXPECT_EQ(response.HeaderCount("Content-Length"), 1U);
      EXPECT_TRUE(response.body == expected) << response.body.size() << " bytes";
    }
  }
}

TEST_F(ProxyTest, EmptyBodiesAreSentAsNoBody) {
  StartUpstream(AnswerOk);
  StartServer();
  ASSERT_EQ(Exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
  ASSERT_EQ(Exchange("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n").status, 200);
  const std::vector<ReceivedRequest> got = upstream_->requests();
  ASSERT_EQ(got.size(), 2U);
  EXPECT_EQ(got[0].HeaderCount("Content-Length"), 0U);
  EXPECT_EQ(got[1].Header("Content-Length"), "0");
  for (const ReceivedRequest& request : got) {
    EXPECT_EQ(request.HeaderCount("Transfer-Encoding"), 0U) << request.method;
    EXPECT_EQ(request.body_size, 0U) << request.method;
  }
}

// A body much larger than any buffer reaches the upstream while the client is still
// sending it, and the server's memory does not grow with it.
TEST_F(ProxyTest, RequestBodyIsStreamedAsItArrives) {
  constexpr std::size_t kBlock = 1024 * 1024;
  constexpr std::size_t kBlocks = 16;
  StartUpstream(AnswerOk);
  StartServer();
  for (const bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "with Content-Length");
    const long memory_before = PeakResidentKiB(server_->pid());
    HttpConnection connection(port_);
    connection.Send(chunked
                        ? "PUT /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
                        : "PUT /upload HTTP/1.1\r\nHost: x\r\nContent-Length: " +
                              std::to_string(kBlock * kBlocks) + "\r\n\r\n");
    std::uint64_t hash = Fnv1a({});
    for (std::size_t i = 0; i < kBlocks; ++i) {
      const std::string block = Pattern(kBlock, i * kBlock);
      hash = Fnv1a(block, hash);
      if (chunked) {
        char size_line[32];
        std::snprintf(size_line, sizeof size_line, "%zx\r\n", block.size());
        connection.Send(size_line + block + "\r\n");
      } else {
        connection.Send(block);
      }
      // The upstream gets the start before the client has sent the rest.
      if (i == 4) {
        ASSERT_TRUE(upstream_->WaitForBodyBytes(kBlock)) << "the body was held back";
      }
    }
    if (chunked) connection.Send("0\r\n\r\n");
    ASSERT_EQ(connection.Read().status, 200);

    const ReceivedRequest got = upstream_->requests().back();
    EXPECT_EQ(got.chunked, chunked);
    EXPECT_EQ(got.body_size, kBlock * kBlocks);
    EXPECT_EQ(got.body_hash, hash) << "the body arrived changed";
    const long growth_mib = (PeakResidentKiB(server_->pid()) - memory_before) / 1024;
    EXPECT_LT(growth_mib, static_cast<long>(kBlocks / 2)) << "the server held the body";
  }
}

// The client receives the start of the body while the upstream still holds the rest.
TEST_F(ProxyTest, AnswerBodyIsPassedOnAsItArrives) {
  constexpr std::size_t kFirst = 4 * 1024 * 1024;
  constexpr std::size_t kTotal = 32 * 1024 * 1024;
  std::atomic<bool> client_has_start{false};
  StartUpstream([&](UpstreamSide& side, const ReceivedRequest&) {
    side.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kTotal) + "\r\n\r\n");
    side.Send(Pattern(kFirst));
    for (int i = 0; i < 2000 && !client_has_start; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    side.Send(Pattern(kTotal - kFirst, kFirst));
  });
  StartServer();

  HttpConnection connection(port_);
  connection.Send("GET /big HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  std::string raw;
  std::vector<char> piece(64 * 1024);
  std::size_t header_end = std::string::npos;
  while (true) {
    const ssize_t n = ::recv(connection.fd(), piece.data(), piece.size(), 0);
    if (n <= 0) break;
    raw.append(piece.data(), static_cast<std::size_t>(n));
    if (header_end == std::string::npos) header_end = raw.find("\r\n\r\n");
    if (!client_has_start && header_end != std::string::npos &&
        raw.size() > header_end + 1024 * 1024) {
      client_has_start = true;  // before the upstream has sent more than its first part
    }
  }
  ASSERT_TRUE(client_has_start) << "no body arrived before the upstream's whole body";
  ASSERT_NE(header_end, std::string::npos);
  EXPECT_TRUE(raw.starts_with("HTTP/1.1 200")) << raw.substr(0, 100);
  const std::string_view body = std::string_view(raw).substr(header_end + 4);
  EXPECT_EQ(body.size(), kTotal);
  EXPECT_EQ(Fnv1a(body), Fnv1a(Pattern(kTotal)));
}

TEST_F(ProxyTest, TrailersAreAnnouncedAndSentAfterTheBody) {
  StartUpstream([](UpstreamSide& side, const ReceivedRequest&) {
    side.Send(
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Checksum\r\n\r\n"
        "5\r\nhello\r\n7\r\n, world\r\n0\r\nX-Checksum: abc123\r\n\r\n");
  });
  StartServer();
  HttpConnection connection(port_);
  const HttpResponse response = connection.Request("GET", "/t");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "hello, world");
  EXPECT_TRUE(response.chunked);
  EXPECT_EQ(response.Header("Trailer"), "X-Checksum");
  ASSERT_EQ(response.trailers.size(), 1U);
  EXPECT_EQ(response.trailers[0].first, "X-Checksum");
  EXPECT_EQ(response.trailers[0].second, "abc123");
  // The connection is still in step: a second exchange on it works.
  EXPECT_EQ(connection.Request("GET", "/t").body, "hello, world");
}

// Answers without a body whose header still speaks of one: the client's connection
// must stay in step, which a second exchange on it shows.
TEST_F(ProxyTest, AnswersWithoutBodyKeepTheirHeaderAndTheConnectionInStep) {
  StartUpstream([](UpstreamSide& side, const ReceivedRequest& request) {
    if (request.method == "HEAD") {
      side.Send("HTTP/1.1 200 OK\r\nContent-Length: 5000\r\nContent-Type: text/html\r\n\r\n");
    } else if (request.target == "/cached") {
      side.Send("HTTP/1.1 304 Not Modified\r\nETag: \"v1\"\r\nContent-Length: 5000\r\n\r\n");
    } else {
      side.Send(Answer(200, {}, "after"));
    }
  });
  StartServer();
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* header;
    const char* value;
  };
  for (const Case& c : {Case{"HEAD", "/page", 200, "Content-Length", "5000"},
                        Case{"GET", "/cached", 304, "ETag", "\"v1\""}}) {
    SCOPED_TRACE(c.target);
    HttpConnection connection(port_);
    connection.Send(std::string(c.method) + " " + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    const HttpResponse response = connection.Read(/*head=*/true);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.Header(c.header), c.value);
    EXPECT_EQ(response.body, "");
    // Had a body followed, this answer would be read out of it.
    EXPECT_EQ(connection.Request("GET", "/next").body, "after");
  }
  EXPECT_EQ(upstream_->requests().at(0).method, "HEAD");
}

// Nothing listens on port 3000: the fixture has made sure of it.
TEST_F(ProxyTest, UnreachableUpstreamGets502WithEmptyBodyAndALogLine) {
  StartServer();
  for (int i = 0; i < 2; ++i) {
    const HttpResponse response = Exchange("GET /app HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(response.status, 502);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(response.Header("Content-Length"), "0");
  }
  const std::optional<std::string> line = server_->WaitForLine("http: proxy error: ");
  ASSERT_TRUE(line.has_value());
  EXPECT_NE(line->find("3000"), std::string::npos) << *line;
  // The caller column names the proxy's own module, coloured or not.
  EXPECT_TRUE(std::regex_search(*line, std::regex(R"(\((\x1b\[33m)?proxy\.[A-Za-z]+:[0-9]+)")))
      << *line;
  EXPECT_TRUE(server_->Running());
}

// An upstream that breaks off in the middle of a body, of either framing: the client
// must not take the part for the whole. When part of the answer has already left, its
// connection ends with no proper end of the answer; when none has, it gets 502 instead.
TEST_F(ProxyTest, UpstreamThatBreaksOffMidBodyCutsTheAnswerOff) {
  StartUpstream([](UpstreamSide& side, const ReceivedRequest& request) {
    if (request.target == "/chunked") {
      side.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n186a0\r\n" + Pattern(100000) +
                "\r\n");
    } else if (request.target == "/length") {
      side.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\n" + Pattern(100000));
    } else if (request.target == "/short-chunked") {
      side.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e8\r\n" + Pattern(1000) +
                "\r\n");
    } else {
      side.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + Pattern(1000));
    }
    side.Close();
  });
  StartServer();
  struct Case {
    const char* target;
    bool some_left;  // more than the server holds back before its first write
  };
  for (const Case c : {Case{"/chunked", true}, Case{"/length", true}, Case{"/short-chunked", false},
                       Case{"/short-length", false}}) {
    SCOPED_TRACE(c.target);
    HttpConnection connection(port_, "127.0.0.1", std::chrono::seconds(10));
    connection.Send(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    // A complete answer would leave the connection open, and this read would time out.
    const std::string raw = connection.ReadToClose();
    if (c.some_left) {
      EXPECT_TRUE(raw.starts_with("HTTP/1.1 200 OK\r\n")) << raw.substr(0, 100);
      EXPECT_FALSE(raw.ends_with("0\r\n\r\n")) << "a cut-off body ended as if whole";
    } else {
      EXPECT_TRUE(raw.starts_with("HTTP/1.1 502 Bad Gateway\r\n")) << raw.substr(0, 100);
      EXPECT_NE(raw.find("\r\nConnection: close\r\n"), std::string::npos) << raw;
    }
  }
  EXPECT_TRUE(server_->WaitForLine("http: proxy error: ").has_value());
}

// A client that leaves while the proxy waits for the upstream ends the upstream
// request: the upstream sees its connection close.
TEST_F(ProxyTest, DepartingClientCancelsTheUpstreamRequest) {
  std::atomic<int> upstream_saw_close{0};
  StartUpstream([&](UpstreamSide& side, const ReceivedRequest& request) {
    if (request.target == "/mid-body") {
      side.Send("HTTP/1.1 200 OK\r\nContent-Length: 100000000\r\n\r\n" + Pattern(256 * 1024));
    } else if (request.target != "/before-header") {
      side.Send(Answer(200, {}, "ok"));
      return;
    }
    if (side.WaitForPeerClose(std::chrono::seconds(15))) ++upstream_saw_close;
    side.Close();
  });
  StartServer();
  int cases = 0;
  for (const char* target : {"/before-header", "/mid-body"}) {
    SCOPED_TRACE(target);
    ++cases;
    {
      HttpConnection connection(port_);
      connection.Send(std::string("GET ") + target + " HTTP/1.1\r\nHost: x\r\n\r\n");
      ASSERT_TRUE(upstream_->WaitForRequests(static_cast<std::size_t>(cases)));
      if (std::string(target) == "/mid-body") {
        char byte = 0;
        ASSERT_EQ(::recv(connection.fd(), &byte, 1, 0), 1);  // the answer has begun
      }
    }  // the client leaves
    ASSERT_TRUE(upstream_->WaitForAnswered(static_cast<std::size_t>(cases)));
    EXPECT_EQ(upstream_saw_close, cases);
  }
  EXPECT_EQ(Exchange("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n").body, "ok");
}

// The first CPU this process may run on.
std::size_t FirstUsableCpu() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &set)) return cpu;
  }
  return 0;
}

// Waits until `done` holds, for at most `timeout`.
template <typename Condition>
bool WaitUntil(Condition done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// An upstream may send interim answers without end, each one there before the proxy
// asks for it. A client that resets meanwhile still ends the exchange: the upstream
// connection is closed, which is the only thing that ends the upstream's sending.
TEST_F(ProxyTest, ClientThatResetsDuringEndlessInterimAnswersEndsTheUpstreamExchange) {
  std::string interim;
  for (int i = 0; i < 65536; ++i) interim += "HTTP/1.1 100 Continue\r\n\r\n";
  std::atomic<std::uint64_t> sent{0};
  StartUpstream([&](UpstreamSide& side, const ReceivedRequest& request) {
    if (request.target != "/endless") {
      side.Send(Answer(200, {}, "ok"));
      return;
    }
    while (side.Send(interim)) sent += interim.size();
    side.Close();
  });
  // On one CPU the server has one thread, which the stream would keep for itself, and
  // the upstream on the others sends faster than that thread reads.
  StartServer({"/usr/bin/taskset", {"-c", std::to_string(FirstUsableCpu())}});
  {
    HttpConnection connection(port_);
    connection.Send("GET /endless HTTP/1.1\r\nHost: x\r\n\r\n");
    // More than the sockets between the two can hold: the proxy is reading the stream.
    constexpr std::uint64_t kWellUnderway = 64U << 20U;
    ASSERT_TRUE(WaitUntil([&] { return sent >= kWellUnderway; }, std::chrono::seconds(20)))
        << sent << " bytes of interim answers went";
    const linger reset{.l_onoff = 1, .l_linger = 0};
    ASSERT_EQ(::setsockopt(connection.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset), 0);
  }  // the client resets
  EXPECT_TRUE(upstream_->WaitForAnswered(1, std::chrono::seconds(5)))
      << "the upstream connection was still open 5 s after the client's reset";
  EXPECT_EQ(Exchange("GET /ok HTTP/1.1\r\nHost: x\r\n\r\n").body, "ok");
}

TEST_F(ProxyTest, UpgradeRequestReachesTheUpstreamWithoutUpgrade) {
  StartUpstream(AnswerOk);
  StartServer();
  const HttpResponse response = Exchange(
      "GET /socket HTTP/1.1\r\nHost: x\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  EXPECT_EQ(response.status, 200);
  const ReceivedRequest got = upstream_->requests().at(0);
  EXPECT_EQ(got.HeaderCount("Upgrade"), 0U);
  EXPECT_EQ(got.HeaderCount("Connection"), 0U);
  EXPECT_EQ(got.Header("Sec-WebSocket-Key"), "dGhlIHNhbXBsZSBub25jZQ==");
}

// "localhost" is tried at every address, so an upstream on ::1 alone is found.
TEST_F(ProxyTest, UpstreamListeningOnIpv6LoopbackOnlyIsReached) {
  upstream_ = std::make_unique<TestUpstream>("::1", AnswerOk);
  if (!upstream_->listening()) GTEST_SKIP() << "no IPv6 loopback: " << upstream_->error();
  StartServer();
  const HttpResponse response = Exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "ok");
}

TEST_F(ProxyTest, IdleUpstreamConnectionsAreReusedAcrossClients) {
  StartUpstream(AnswerOk);
  StartServer();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n").status, 200);
  EXPECT_EQ(upstream_->connections_accepted(), 1);
}

// An upstream may close a kept connection at any moment (a development server's idle
// time-out); the next request then goes on a new connection.
TEST_F(ProxyTest, UpstreamThatClosesKeptConnectionsIsDialedAgain) {
  StartUpstream([](UpstreamSide& side, const ReceivedRequest&) {
    side.Send(Answer(200, {}, "once"));
    side.Close();  // without saying so in the answer
  });
  StartServer();
  for (int i = 0; i < 3; ++i) {
    const HttpResponse response = Exchange("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(response.status, 200) << i;
    EXPECT_EQ(response.body, "once") << i;
  }
  EXPECT_EQ(upstream_->connections_accepted(), 3);
}

// A kept connection that the upstream closes just as the next request goes out (its
// idle time-out racing the request): a request that is safe to repeat goes again on a
// new connection; one with a body is not sent twice and gets 502.
TEST_F(ProxyTest, RequestOnAConnectionClosedUnderItIsRepeatedOnlyWhenSafe) {
  std::mutex mutex;
  std::map<int, int> served;  // requests answered per upstream connection
  StartUpstream([&](UpstreamSide& side, const ReceivedRequest& request) {
    const std::lock_guard lock(mutex);
    if (served[request.connection]++ > 0) {
      side.Close();  // the second request on a connection: gone without a word
      return;
    }
    side.Send(Answer(200, {}, "fresh"));
  });
  StartServer();
  ASSERT_EQ(Exchange("GET /first HTTP/1.1\r\nHost: x\r\n\r\n").body, "fresh");
  const HttpResponse repeated = Exchange("GET /again HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(repeated.status, 200);
  EXPECT_EQ(repeated.body, "fresh");
  EXPECT_EQ(upstream_->connections_accepted(), 2);

  const HttpResponse posted =
      Exchange("POST /form HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\na=1");
  EXPECT_EQ(posted.status, 502);
  EXPECT_EQ(upstream_->connections_accepted(), 2) << "the body was sent again";
}

// A client that half-closes its connection after its request still reads, and is owed
// the upstream's answer, whatever the version and whether or not a body came first.
TEST_F(ProxyTest, HalfClosedClientStillGetsTheUpstreamsAnswer) {
  std::mutex mutex;
  std::condition_variable changed;
  bool half_closed = false;
  StartUpstream([&](UpstreamSide& side, const ReceivedRequest& request) {
    {
      std::unique_lock lock(mutex);
      changed.wait_for(lock, std::chrono::seconds(10), [&] { return half_closed; });
    }
    // Room for the server to read the client's end of stream before the answer comes,
    // which is what the case is about.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    side.Send(Answer(200, {"X-From: upstream"}, "stored " + request.body));
  });
  StartServer();
  struct Case {
    const char* name;
    std::string request;
    std::string body;
  };
  const std::vector<Case> cases = {
      {"HTTP/1.1 with a body",
       "POST /upload HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\nConnection: close\r\n\r\nabc",
       "stored abc"},
      {"HTTP/1.1 without a body", "GET /page HTTP/1.1\r\nHost: a\r\n\r\n", "stored "},
      {"HTTP/1.0 with a body", "POST /upload HTTP/1.0\r\nContent-Length: 2\r\n\r\nxy", "stored xy"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    {
      const std::lock_guard lock(mutex);
      half_closed = false;
    }
    HttpConnection connection(port_);
    connection.Send(cases[i].request);
    ASSERT_TRUE(upstream_->WaitForRequests(i + 1));
    connection.ShutdownWrite();
    {
      const std::lock_guard lock(mutex);
      half_closed = true;
    }
    changed.notify_all();
    HttpResponse response = connection.Read();
    // An interim answer may come first; the client passes over it.
    while (response.status / 100 == 1) response = connection.Read();
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, cases[i].body);
    EXPECT_EQ(response.Header("X-From"), "upstream");
    EXPECT_TRUE(connection.WaitForClose());
  }
}

// Lines of the server's output that contain `text`.
std::size_t CountLines(Process& process, std::string_view text) {
  std::size_t n = 0;
  for (const std::string& line : process.StdoutLines()) {
    if (line.find(text) != std::string::npos) ++n;
  }
  return n;
}

// A field of the upstream's answer too long to keep, in its header or in the trailers
// of a short body, is the upstream's failure: 502 and one log line, not a dropped
// client; one that is just short enough passes.
TEST_F(ProxyTest, UpstreamFieldTooLongToKeepGets502AndOneLogLine) {
  const std::string too_long(65534, 'v');
  const std::string longest(65533, 'v');
  StartUpstream([&](UpstreamSide& side, const ReceivedRequest& request) {
    if (request.target == "/long-value") {
      side.Send(Answer(200, {"X-Long: " + too_long}, "body"));
    } else if (request.target == "/long-name") {
      side.Send(Answer(200, {too_long + ": 1"}, "body"));
    } else if (request.target == "/long-trailer") {
      side.Send(
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n"
          "4\r\nbody\r\n0\r\nX-Sum: " +
          too_long + "\r\n\r\n");
    } else if (request.target == "/late-long-trailer") {
      // The header and the body first, so that they are on their way when the trailer
      // fails.
      side.Send(
          "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTrailer: X-Sum\r\n\r\n"
          "4\r\nbody\r\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      side.Send("0\r\nX-Sum: " + too_long + "\r\n\r\n");
    } else {
      side.Send(Answer(200, {"X-Long: " + longest}, "body"));
    }
  });
  StartServer();
  struct Case {
    const char* target;
    int status;
  };
  std::size_t failures = 0;
  for (const Case& c :
       {Case{"/long-value", 502}, Case{"/long-name", 502}, Case{"/long-trailer", 502},
        Case{"/late-long-trailer", 502}, Case{"/longest-value", 200}}) {
    SCOPED_TRACE(c.target);
    const HttpResponse response =
        Exchange(std::string("GET ") + c.target + " HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(response.status, c.status);
    if (c.status == 502) {
      ++failures;
      EXPECT_EQ(response.body, "");
      ASSERT_TRUE(server_->WaitForLine("http: proxy error: "));
      // The line of this failure may still be on its way.
      for (int i = 0; i < 100 && CountLines(*server_, "http: proxy error") < failures; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    } else {
      EXPECT_EQ(response.Header("X-Long"), longest);
      EXPECT_EQ(response.body, "body");
    }
  }
  EXPECT_EQ(CountLines(*server_, "http: proxy error"), failures);
  EXPECT_EQ(CountLines(*server_, "panic"), 0U);
  const std::regex trace_line(R"(^ ?\d+# )");
  for (const std::string& line : server_->StdoutLines()) {
    EXPECT_FALSE(std::regex_search(line, trace_line)) << line;
  }
  EXPECT_TRUE(server_->Running());
}

// In developer mode too, a request field too long to keep gets 431 before the proxy is
// asked, a trailer too long ends only its own connection, and one just short enough
// reaches the upstream.
TEST_F(ProxyTest, RequestFieldTooLongToKeepEndsOnlyItsConnection) {
  StartUpstream(AnswerOk);
  StartServer();
  const std::string too_long(65534, 'v');
  const std::string longest(65533, 'v');

  const HttpResponse refused =
      Exchange("GET /a HTTP/1.1\r\nHost: x\r\nX-Long: " + too_long + "\r\n\r\n");
  EXPECT_EQ(refused.status, 431);
  EXPECT_EQ(Exchange("GET /a HTTP/1.1\r\nHost: x\r\n" + too_long + ": 1\r\n\r\n").status, 431);
  EXPECT_EQ(upstream_->requests().size(), 0U) << "a refused request reached the upstream";

  {
    HttpConnection connection(port_);
    connection.Send(
        "POST /upload HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3\r\nabc\r\n0\r\nX-Sum: " +
        too_long + "\r\n\r\n");
    EXPECT_TRUE(connection.WaitForClose());
  }

  const HttpResponse passed =
      Exchange("GET /b HTTP/1.1\r\nHost: x\r\nX-Long: " + longest + "\r\n\r\n");
  EXPECT_EQ(passed.status, 200);
  EXPECT_EQ(passed.body, "ok");
  const std::vector<ReceivedRequest> got = upstream_->requests();
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().target, "/b");
  EXPECT_EQ(got.back().Header("X-Long"), longest);
  EXPECT_TRUE(server_->Running());
}

}  // namespace
}  // namespace proxy_test
