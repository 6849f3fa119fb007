// The product binary on its fixed ports: PORT unset or empty means 8080; any other
// value is the port. These cases hold the ports' CTest resource locks.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>

#include "tests/support/http_client.h"
#include "tests/support/product_server.h"

namespace start_test {

using testing_support::Message;
using testing_support::PortIsFree;
using testing_support::WaitUntilListening;

namespace {

struct PortRow {
  std::string name;
  std::optional<std::string> env;  // nullopt: PORT unset
  int port;

  friend void PrintTo(const PortRow& row, std::ostream* out) { *out << "PORT " << row.name; }
};

class StartPort : public ::testing::TestWithParam<PortRow> {};

TEST_P(StartPort, ListensWhereThePortSettingSays) {
  const PortRow& row = GetParam();
  if (!PortIsFree(row.port)) {
    GTEST_SKIP() << "port " << row.port << " is taken by a process outside these tests";
  }
  const testing_support::ProductServer product(
      {.env = {{"PORT", row.env}}, .wait_until_listening = false});
  testing_support::Process& server = product.process();
  const auto line = server.WaitForLine("Server Starting at :");
  ASSERT_TRUE(line) << server.Stderr();
  EXPECT_EQ(Message(*line), "Server Starting at : " + std::to_string(row.port));
  ASSERT_TRUE(WaitUntilListening(row.port));
  // Listening there, on IPv4 and, where the machine has it, IPv6.
  EXPECT_EQ(testing_support::HttpRequest(row.port, "GET", "/x/../a").status, 301);
  try {
    testing_support::HttpConnection v6(row.port, "::1");
    EXPECT_EQ(v6.Request("GET", "/x/../a").status, 301);
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("connect"), std::string::npos) << e.what();
  }
}

// PORT unset or empty means 8080; any other value is the port. Each build of this file
// takes the rows of one port (FIXED_PORT), whose CTest lock it holds.
std::vector<PortRow> RowsOfThisPort() {
  const std::vector<PortRow> all = {
      {"Unset", std::nullopt, 8080}, {"Empty", "", 8080}, {"Port9090", "9090", 9090}};
  std::vector<PortRow> out;
  std::copy_if(all.begin(), all.end(), std::back_inserter(out),
               [](const PortRow& row) { return row.port == FIXED_PORT; });
  return out;
}

INSTANTIATE_TEST_SUITE_P(Settings, StartPort, ::testing::ValuesIn(RowsOfThisPort()),
                         [](const auto& row_info) { return row_info.param.name; });

}  // namespace
}  // namespace start_test
