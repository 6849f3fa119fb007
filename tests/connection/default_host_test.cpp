// The product binary with DBHOST unset or empty: it connects to the built-in default
// host, localhost on MongoDB's port 27017. These cases hold that port's CTest lock.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/product_server.h"
#include "tools/mongotest/fixture/test_server.h"

namespace start_test {

using testing_support::PortIsFree;
using testing_support::WaitUntilListening;

namespace {

constexpr int kMongoPort = 27017;

TEST(DefaultHost, UnsetAndEmptyDbhostConnectToLocalhostOn27017) {
  if (!PortIsFree(kMongoPort)) {
    GTEST_SKIP() << "port " << kMongoPort << " is taken by a process outside these tests";
  }
  testing_support::Process database({
      .program = mongotest::TestServer::BinaryPath(),
      .args = {"--port", std::to_string(kMongoPort)},
  });
  ASSERT_TRUE(database.WaitForLine("mongotest listening on")) << database.Stderr();

  for (const std::optional<std::string>& dbhost : {std::optional<std::string>(), {""}}) {
    SCOPED_TRACE(dbhost ? "DBHOST empty" : "DBHOST unset");
    const int port = testing_support::FreePort();
    const testing_support::ProductServer product(
        {.env = {{"PORT", std::to_string(port)}, {"DBHOST", dbhost}},
         .wait_until_listening = false});
    testing_support::Process& server = product.process();
    ASSERT_TRUE(server.WaitForLine("Server Starting at :")) << server.Stderr();
    EXPECT_EQ(product.Messages().at(0), "MongoHost localhost");
    EXPECT_TRUE(WaitUntilListening(port));
  }
  database.Signal(SIGTERM);
  EXPECT_EQ(database.WaitForExit(), 0);
}

}  // namespace
}  // namespace start_test
