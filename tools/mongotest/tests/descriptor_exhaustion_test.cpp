// Out of descriptors: the accept loop backs off (5 ms, doubling up to 1 s, from 5 ms
// again after an accept succeeds) instead of logging every few milliseconds, and the
// server serves again by itself once descriptors are free.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tools/mongotest/fixture/test_server.h"
#include "tools/mongotest/tests/raw_connection.h"

namespace mongotest::test {
namespace {

// The pauses the log announces ("...; retrying in 20ms"), in order, from `from` on.
std::vector<std::string> AnnouncedPauses(const std::string& log, std::size_t from = 0) {
  constexpr std::string_view kMark = "; retrying in ";
  std::vector<std::string> pauses;
  for (std::size_t at = log.find(kMark, from); at != std::string::npos;
       at = log.find(kMark, at + 1)) {
    const std::size_t start = at + kMark.size();
    pauses.push_back(log.substr(start, log.find('\n', start) - start));
  }
  return pauses;
}

// Waits (bounded) until the log holds `count` announced pauses after `from`.
bool WaitForPauses(const TestServer& server, std::size_t count, std::size_t from = 0) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    if (AnnouncedPauses(server.log(), from).size() >= count) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// More connections than the server has descriptors for.
std::vector<std::unique_ptr<RawConnection>> Flood(uint16_t port) {
  std::vector<std::unique_ptr<RawConnection>> connections;
  connections.reserve(48);
  for (int i = 0; i < 48; ++i) connections.push_back(std::make_unique<RawConnection>(port));
  return connections;
}

TEST(DescriptorExhaustion, BacksOffDoublingAndServesAgainByItself) {
  TestServerOptions options;
  options.capture_log = true;
  options.file_limit = 32;
  TestServer server(options);
  const std::vector<std::string> expected = {"5ms",   "10ms",  "20ms",  "40ms", "80ms",
                                             "160ms", "320ms", "640ms", "1s",   "1s"};
  auto flood = Flood(server.port());
  ASSERT_TRUE(WaitForPauses(server, expected.size())) << server.log();
  std::vector<std::string> pauses = AnnouncedPauses(server.log());
  pauses.resize(expected.size());
  EXPECT_EQ(pauses, expected) << server.log();
  EXPECT_NE(server.log().find("mongotest: accept: Too many open files; retrying in 5ms\n"),
            std::string::npos)
      << server.log();

  flood.clear();  // frees the descriptors; the server must notice by itself
  RawConnection fresh(server.port());
  ASSERT_TRUE(fresh.connected());
  EXPECT_TRUE(fresh.Ping());

  // A success starts the pauses over from the first: the last before was 1 s. (Later
  // ones may start over again, whenever the server's own closing of the first flood's
  // connections frees a descriptor.)
  const std::size_t before = server.log().size();
  auto second_flood = Flood(server.port());
  ASSERT_TRUE(WaitForPauses(server, 1, before)) << server.log();
  EXPECT_EQ(AnnouncedPauses(server.log(), before).front(), "5ms") << server.log();
}

}  // namespace
}  // namespace mongotest::test
