// What a start does to the users that are already stored: a start that cannot listen
// leaves them alone, KEEPUSERS keeps them, and instances that share one database
// answer with the same users.
#include <sodium.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/http_client.h"
#include "tests/support/product_server.h"
#include "tests/users/store.h"
#include "tools/mongotest/fixture/test_replica_set.h"

namespace users_test {
namespace {

using testing_support::ProductServer;

std::vector<std::string> Ids(const std::vector<StoredUser>& users) {
  std::vector<std::string> ids;
  ids.reserve(users.size());
  for (const StoredUser& user : users) ids.push_back(user.id);
  return ids;
}

std::vector<std::string> Names(const std::vector<StoredUser>& users) {
  std::vector<std::string> names;
  names.reserve(users.size());
  for (const StoredUser& user : users) names.push_back(user.name);
  return names;
}

const std::vector<std::string> kDemoNames = {"admin", "user1", "user2", "user3"};

TEST(KeepUsers, AStartThatCannotListenLeavesTheStoredUsersAlone) {
  mongotest::TestServer mongo;
  const Store store(mongo.host());
  const ProductServer first({.env = {{"DBHOST", mongo.host()}}});
  const std::vector<StoredUser> before = store.Users();
  ASSERT_EQ(Names(before), kDemoNames);
  const std::string port = std::to_string(first.port());

  // A second instance against the same database, on the port the first one holds.
  const ProductServer second(
      {.env = {{"DBHOST", mongo.host()}, {"PORT", port}}, .wait_until_listening = false});
  EXPECT_EQ(second.process().WaitForExit(), 1) << second.process().Stderr();
  EXPECT_EQ(Ids(store.Users()), Ids(before));
  // Its lines are those of any start, up to the failure.
  const std::vector<std::string> messages = second.Messages();
  ASSERT_EQ(messages.size(), 5U) << testing::PrintToString(messages);
  EXPECT_EQ(messages[0], "MongoHost " + mongo.host());
  EXPECT_EQ(messages[1], "Production");
  EXPECT_TRUE(messages[2].starts_with("static: ")) << messages[2];
  EXPECT_EQ(messages[3], "Server Starting at : " + port);
  EXPECT_EQ(messages[4], "listen tcp :" + port + ": bind: Address already in use");

  // Nor does it take the administrator step, which would store "admin" again.
  store.Clear();
  store.Insert({R"({"_id": "kept", "name": "kept", "description": ""})"});
  const ProductServer third(
      {.env = {{"DBHOST", mongo.host()}, {"PORT", port}}, .wait_until_listening = false});
  EXPECT_EQ(third.process().WaitForExit(), 1) << third.process().Stderr();
  EXPECT_EQ(Names(store.Users()), std::vector<std::string>{"kept"});
  // The first instance serves on, with what the store now holds.
  const testing_support::HttpResponse listing =
      testing_support::HttpRequest(first.port(), "GET", "/api");
  EXPECT_EQ(listing.status, 200);
  EXPECT_NE(listing.body.find(R"("ID": "kept")"), std::string::npos) << listing.body;
}

struct KeepRow {
  const char* name;
  std::optional<std::string> keep;  // nullopt: KEEPUSERS unset
  bool kept;
};

TEST(KeepUsers, AnyNonEmptyValueKeepsTheUsersOfTheStartBefore) {
  const KeepRow rows[] = {
      {"unset", std::nullopt, false},
      {"empty", "", false},
      {"one", "1", true},
      {"a text that reads as false", "false", true},
  };
  for (const KeepRow& row : rows) {
    SCOPED_TRACE(row.name);
    mongotest::TestServer mongo;
    const Store store(mongo.host());
    { const ProductServer first({.env = {{"DBHOST", mongo.host()}}}); }
    const std::vector<StoredUser> before = store.Users();
    const ProductServer second({.env = {{"DBHOST", mongo.host()}, {"KEEPUSERS", row.keep}}});
    const std::vector<StoredUser> after = store.Users();
    EXPECT_EQ(Names(after), kDemoNames);
    if (row.kept) {
      EXPECT_EQ(Ids(after), Ids(before));
    } else {
      const std::vector<std::string> old_ids = Ids(before);
      for (const StoredUser& user : after) {
        EXPECT_EQ(std::count(old_ids.begin(), old_ids.end(), user.id), 0) << user.name;
      }
    }
  }
}

TEST(KeepUsers, AnEmptyStoreGetsOnlyTheAdministratorWithItsOwnPassword) {
  mongotest::TestServer mongo;
  const ProductServer server({.env = {{"DBHOST", mongo.host()},
                                      {"KEEPUSERS", "yes"},
                                      {"DEMOPWD", "demo-pw"},
                                      {"ADMINPWD", "admin-pw"}}});
  const std::vector<StoredUser> users = Store(mongo.host()).Users();
  ASSERT_EQ(Names(users), std::vector<std::string>{"admin"});
  ASSERT_TRUE(users[0].accounts);
  const std::string& pwd = users[0].accounts->front().data->at("pwd");
  EXPECT_EQ(crypto_pwhash_str_verify(pwd.c_str(), "admin-pw", 8), 0) << pwd;
  for (const std::string& message : server.Messages()) {
    EXPECT_FALSE(message.starts_with("Error adding demo user")) << message;
  }
}

// Instances behind a load balancer: the first resets the users, the others keep them,
// and all of them answer from the set's primary.
TEST(KeepUsers, InstancesOnOneReplicaSetListTheSameUsers) {
  mongotest::TestReplicaSet set;
  const std::string db_host = set.seed_list() + "/?replicaSet=" + set.name();
  const ProductServer first({.env = {{"DBHOST", db_host}}});
  const ProductServer second({.env = {{"DBHOST", db_host}, {"KEEPUSERS", "1"}}});

  const testing_support::HttpResponse from_first =
      testing_support::HttpRequest(first.port(), "GET", "/api");
  const testing_support::HttpResponse from_second =
      testing_support::HttpRequest(second.port(), "GET", "/api");
  ASSERT_EQ(from_first.status, 200);
  ASSERT_EQ(from_second.status, 200);
  EXPECT_EQ(from_first.body, from_second.body);
  for (const std::string& name : kDemoNames) {
    EXPECT_NE(from_first.body.find(R"("Name": ")" + name + "\""), std::string::npos) << name;
  }
}

}  // namespace
}  // namespace users_test
