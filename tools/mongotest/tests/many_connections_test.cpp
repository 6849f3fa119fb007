// As many connections as the product's pool may open (4096), all served at once.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "tools/mongotest/fixture/test_server.h"
#include "tools/mongotest/tests/raw_connection.h"

namespace mongotest::test {
namespace {

constexpr rlim_t kPoolLimit = 4096;

// Raises this process's descriptor limit as far as allowed; how many connections fit.
std::size_t ConnectionsThatFit() {
  rlimit limit{};
  getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  getrlimit(RLIMIT_NOFILE, &limit);
  constexpr rlim_t kSpare = 64;  // the test's own files, stdio, the server's pipe
  return static_cast<std::size_t>(
      std::min(kPoolLimit, limit.rlim_cur > kSpare ? limit.rlim_cur - kSpare : 0));
}

TEST(ManyConnections, AllOpenAtOnceAndEachAnswers) {
  TestServer server;
  const std::size_t count = ConnectionsThatFit();
  ASSERT_GE(count, 512u) << "descriptor limit too low for this test";
  std::vector<std::unique_ptr<RawConnection>> connections;
  for (std::size_t i = 0; i < count; ++i) {
    connections.push_back(std::make_unique<RawConnection>(server.port()));
    ASSERT_TRUE(connections.back()->connected()) << i;
  }
  std::size_t answered = 0;
  for (const auto& connection : connections) {
    if (connection->Ping()) ++answered;
  }
  EXPECT_EQ(answered, count);
  connections.clear();
  EXPECT_EQ(server.Stop(), 0);
}

}  // namespace
}  // namespace mongotest::test
