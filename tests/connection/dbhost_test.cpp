// DBHOST in both of its forms, a host text after "mongodb://" or a whole connection
// string, and what a start that finds no server says about each host it tried.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/product_server.h"
#include "tools/mongotest/fixture/test_replica_set.h"
#include "tools/mongotest/fixture/test_server.h"

namespace start_test {
namespace {

using testing_support::ProductServer;

std::string FreeHost() { return "127.0.0.1:" + std::to_string(testing_support::FreePort()); }

TEST(DbHost, AConnectionStringIsUsedAsItStandsAndLoggedWithoutCredentials) {
  const mongotest::TestServer secured({.user = "app", .password = "s3cret"});
  struct Row {
    std::string name;
    std::string dbhost;
    std::string logged;
  };
  const std::vector<Row> rows = {
      {"a host text", "app:s3cret@" + secured.host(), secured.host()},
      {"a connection string", "mongodb://app:s3cret@" + secured.host(),
       "mongodb://" + secured.host()},
      {"with a database and options",
       "mongodb://app:s3cret@" + secured.host() +
           "/admin?appname=a@b&serverSelectionTimeoutMS=5000",
       "mongodb://" + secured.host() + "/admin?appname=a@b&serverSelectionTimeoutMS=5000"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ProductServer product({.env = {{"DBHOST", row.dbhost}}});
    EXPECT_EQ(product.Messages().at(0), "MongoHost " + row.logged);
    for (const std::string& line : product.process().StdoutLines()) {
      EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    }
    // Logged in: the start stored the demo users, which the listing shows.
    const testing_support::HttpResponse listing =
        testing_support::HttpRequest(product.port(), "GET", "/api");
    EXPECT_EQ(listing.status, 200);
    EXPECT_NE(listing.body.find(R"("Name": "user3")"), std::string::npos) << listing.body;
  }
}

// Each row waits out the dial's ten seconds, so all of them are started at once.
TEST(DbHost, NoReachableServersSaysWhatEachHostSaid) {
  const mongotest::TestServer plain;
  mongotest::TestReplicaSet set({.name = "rs0", .members = 2, .server = {}});
  const std::string refused = FreeHost();
  struct Row {
    std::string name;
    std::string dbhost;
    std::string logged;
    std::string failure;  // standard error, without its newline
    bool prefix_only;     // `failure` is the start of it: the rest is libmongoc's own
  };
  const std::vector<Row> rows = {
      {"connection refused", refused, refused,
       "no reachable servers: " + refused + ": connection refused calling hello", false},
      {"unknown name", "mongodb://u:p@no-such-host.invalid", "mongodb://no-such-host.invalid",
       "no reachable servers: no-such-host.invalid:27017: Failed to resolve "
       "'no-such-host.invalid'",
       false},
      {"two hosts, each failing its own way", refused + ",no-such-host.invalid:27019",
       refused + ",no-such-host.invalid:27019", "no reachable servers: ", true},
      {"TLS to a server without it", plain.host() + "/?tls=true", plain.host() + "/?tls=true",
       "no reachable servers: " + plain.host() + ": ", true},
      {"not a replica set", "mongodb://" + plain.host() + "/?replicaSet=rs9",
       "mongodb://" + plain.host() + "/?replicaSet=rs9",
       "no reachable servers: " + plain.host() +
           ": not a member of a replica set (the connection string names \"rs9\")",
       false},
      {"the wrong set name", set.member(0).host() + "/?replicaSet=other",
       set.member(0).host() + "/?replicaSet=other",
       "no reachable servers: " + set.member(0).host() +
           ": member of the replica set \"rs0\", not \"other\"",
       false},
  };
  std::vector<std::unique_ptr<ProductServer>> products;
  products.reserve(rows.size());
  for (const Row& row : rows) {
    products.push_back(std::make_unique<ProductServer>(testing_support::ProductOptions{
        .env = {{"DBHOST", row.dbhost}}, .wait_until_listening = false}));
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    testing_support::Process& server = products[i]->process();
    EXPECT_EQ(server.WaitForExit(std::chrono::seconds(40)), 2);
    const std::string said = server.Stderr();
    ASSERT_TRUE(said.ends_with("\n")) << said;
    const std::string line = said.substr(0, said.size() - 1);
    EXPECT_EQ(line.find('\n'), std::string::npos) << "one line: " << said;
    if (row.prefix_only) {
      EXPECT_TRUE(line.starts_with(row.failure)) << line;
      EXPECT_GT(line.size(), row.failure.size()) << line;
    } else {
      EXPECT_EQ(line, row.failure);
    }
    EXPECT_EQ(products[i]->Messages().at(0), "MongoHost " + row.logged);
  }
  // Both hosts of the row that names two are reported.
  const std::string both = products[2]->process().Stderr();
  EXPECT_NE(both.find(refused + ": connection refused"), std::string::npos) << both;
  EXPECT_NE(both.find("no-such-host.invalid:27019: Failed to resolve"), std::string::npos) << both;
}

TEST(DbHost, AnSrvConnectionStringIsHandedToLibmongoc) {
  // No name server answers for this name, so libmongoc's lookup of the SRV record fails;
  // the text is libmongoc's own, not a refusal of the form.
  const ProductServer product(
      {.env = {{"DBHOST", "mongodb+srv://app:s3cret@cluster0.no-such-host.invalid/"}},
       .wait_until_listening = false});
  testing_support::Process& server = product.process();
  EXPECT_EQ(server.WaitForExit(std::chrono::seconds(40)), 2);
  EXPECT_NE(server.Stderr().find("_mongodb._tcp.cluster0.no-such-host.invalid"), std::string::npos)
      << server.Stderr();
  EXPECT_EQ(product.Messages().at(0), "MongoHost mongodb+srv://cluster0.no-such-host.invalid/");
}

}  // namespace
}  // namespace start_test
