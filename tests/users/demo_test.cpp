// The start-up data end to end: the real server binary against mongotest, the
// collection read back through libmongoc.
#include <sodium.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "core/usersvc/testkit/canonical_id.h"
#include "tests/support/http_client.h"
#include "tests/support/product_server.h"
#include "tests/users/store.h"

namespace users_test {
namespace {

using core::usersvc::testkit::IsCanonicalV4;
using testing_support::ProductServer;

// The start of each logged creation failure; the reason follows it on the same line.
constexpr const char* kDemoError = "Error adding demo user";

// The hash string carries its own salt and cost settings, so the password is all that is needed
// besides; libsodium returns 0 for a match.
bool Verifies(const std::string& hashed, const std::string& password) {
  return crypto_pwhash_str_verify(hashed.c_str(), password.data(), password.size()) == 0;
}

std::vector<std::string> Names(const std::vector<StoredUser>& users) {
  std::vector<std::string> names;
  names.reserve(users.size());
  for (const StoredUser& user : users) names.push_back(user.name);
  return names;
}

// Keeps the order of the log, which lets tests match errors to the order in which the users are
// created. No waiting is needed: the constructor of ProductServer returns after the "Server
// Starting at" line, and the creation errors are written before that.
std::vector<std::string> DemoErrors(const ProductServer& server) {
  std::vector<std::string> errors;
  for (const std::string& message : server.Messages()) {
    if (message.starts_with(kDemoError)) errors.push_back(message);
  }
  return errors;
}

// The result refers into `users`, so the vector must outlive it; do not pass a temporary. A
// missing name throws, which gtest reports as a failure of the test.
const StoredUser& Named(const std::vector<StoredUser>& users, const std::string& name) {
  const auto found = std::find_if(users.begin(), users.end(),
                                  [&](const StoredUser& user) { return user.name == name; });
  if (found == users.end()) throw std::runtime_error("no user " + name);
  return *found;
}

TEST(DemoTest, AFreshStoreGetsTheFourDemoUsersInOrder) {
  mongotest::TestServer mongo;
  // Naming DBHOST keeps ProductServer from starting a mongotest of its own. `mongo` is declared
  // first so that it is still there while the server is being stopped.
  const ProductServer server({.env = {{"DBHOST", mongo.host()}, {"DEMOPWD", "demo-pw"}}});

  const std::vector<std::string> messages = server.Messages();
  // An exact count also shows that no creation error was logged, and it guards the indexing below.
  ASSERT_EQ(messages.size(), 4U) << testing::PrintToString(messages);
  EXPECT_EQ(messages[0], "MongoHost " + mongo.host());
  EXPECT_EQ(messages[1], "Production");
  EXPECT_EQ(messages[2], "static: " + (server.working_directory() / "public").string());
  EXPECT_EQ(messages[3], "Server Starting at : " + std::to_string(server.port()));

  const std::vector<StoredUser> users = Store(mongo.host()).Users();
  ASSERT_EQ(Names(users), (std::vector<std::string>{"admin", "user1", "user2", "user3"}));
  // Sets drop duplicates, so a size of four at the end proves that all values differ. All four
  // users have the same password; with a shared salt the set of hashes would shrink to one.
  std::set<std::string> ids;
  std::set<std::string> hashes;
  for (const StoredUser& user : users) {
    SCOPED_TRACE(user.name);
    // The names are compared in stored order, so an added, missing or moved field fails here.
    EXPECT_EQ(user.fields, (std::vector<std::string>{"_id", "name", "description", "accounts"}));
    EXPECT_TRUE(IsCanonicalV4(user.id)) << user.id;
    ids.insert(user.id);
    EXPECT_EQ(user.description, user.name == "admin" ? "Administration account" : "user account");
    ASSERT_TRUE(user.accounts);
    ASSERT_EQ(user.accounts->size(), 1U);
    const StoredAccount& account = user.accounts->front();
    EXPECT_EQ(account.kind, "email");
    ASSERT_TRUE(account.data);
    // Exactly two keys, "email" and "pwd", so nothing else, such as a plain password, is stored
    // with them.
    ASSERT_EQ(account.data->size(), 2U);
    EXPECT_EQ(account.data->at("email"), user.name + "@example.com");
    const std::string& pwd = account.data->at("pwd");
    EXPECT_TRUE(pwd.starts_with("$argon2id$")) << pwd;
    EXPECT_TRUE(Verifies(pwd, "demo-pw"));
    hashes.insert(pwd);
  }
  EXPECT_EQ(ids.size(), 4U);
  EXPECT_EQ(hashes.size(), 4U) << "each password hashed with a salt of its own";

  // The listing shows them, without their password hashes.
  const testing_support::HttpResponse listing =
      testing_support::HttpRequest(server.port(), "GET", "/api");
  EXPECT_EQ(listing.status, 200);
  // Looks for the key as well as the hash text, so a hash listed under another key would be
  // noticed too.
  EXPECT_EQ(listing.body.find("pwd"), std::string::npos);
  EXPECT_EQ(listing.body.find("argon2"), std::string::npos);
  for (const StoredUser& user : users) {
    EXPECT_NE(listing.body.find("\"ID\": \"" + user.id + "\""), std::string::npos) << user.id;
  }
  EXPECT_EQ(server.process().Stderr(), "");
}

TEST(DemoTest, ASecondStartReplacesTheUsersWithNewIdentifiers) {
  mongotest::TestServer mongo;
  const Store store(mongo.host());
  std::vector<StoredUser> first;
  {
    const ProductServer server({.env = {{"DBHOST", mongo.host()}}});
    // The inner block ends the first server before the second starts, while the mongotest and its
    // data stay.
    first = store.Users();
  }
  // A document that is none of the demo users shows that the whole collection is replaced: if only
  // the four were renewed, "stale" would turn up among the names.
  store.Insert({R"({"_id": "left-over", "name": "stale", "description": ""})"});
  const ProductServer server({.env = {{"DBHOST", mongo.host()}}});
  const std::vector<StoredUser> second = store.Users();
  ASSERT_EQ(Names(second), (std::vector<std::string>{"admin", "user1", "user2", "user3"}));
  for (const StoredUser& before : first) {
    // Compares every old identifier with every new one, so one that moved to another user would be
    // caught as well.
    for (const StoredUser& after : second) EXPECT_NE(before.id, after.id) << after.name;
  }
  EXPECT_TRUE(DemoErrors(server).empty());
}

TEST(DemoTest, WithoutDemoPasswordTheAccountsHoldOnlyTheAddress) {
  // The first value removes DEMOPWD from the child's environment, the second sets it to an empty
  // string; both must count as no password. Each round has a mongotest of its own.
  for (const std::optional<std::string>& unset :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    mongotest::TestServer mongo;
    const ProductServer server({.env = {{"DBHOST", mongo.host()}, {"DEMOPWD", unset}}});
    for (const StoredUser& user : Store(mongo.host()).Users()) {
      ASSERT_TRUE(user.accounts) << user.name;
      // The whole map is compared, so a "pwd" key of any content fails, and so does an account
      // without data.
      EXPECT_EQ(user.accounts->front().data,
                (std::map<std::string, std::string>{{"email", user.name + "@example.com"}}))
          << user.name;
    }
  }
}

TEST(DemoTest, TheAdministratorKeepsTheDemoPassword) {
  mongotest::TestServer mongo;
  // With both passwords set, the demo users come first, so the administrator step finds "admin"
  // already stored and must leave its password alone.
  const ProductServer server(
      {.env = {{"DBHOST", mongo.host()}, {"DEMOPWD", "demo-pw"}, {"ADMINPWD", "admin-pw"}}});
  const std::vector<StoredUser> users = Store(mongo.host()).Users();
  ASSERT_EQ(users.size(), 4U);
  const std::string& pwd = Named(users, "admin").accounts->front().data->at("pwd");
  EXPECT_TRUE(Verifies(pwd, "demo-pw"));
  EXPECT_FALSE(Verifies(pwd, "admin-pw"));
  // The administrator step's refusal is not logged.
  EXPECT_TRUE(DemoErrors(server).empty());
  // Four is the number of lines of an undisturbed start, so this also rules out a refusal logged
  // in other words than DemoErrors looks for.
  EXPECT_EQ(server.Messages().size(), 4U);
}

TEST(DemoTest, ARefusedDropLeavesTheEarlierUsersAndStartUpGoesOn) {
  mongotest::TestServer mongo;
  const Store store(mongo.host());
  std::vector<StoredUser> first;
  {
    const ProductServer server({.env = {{"DBHOST", mongo.host()}}});
    first = store.Users();
  }
  // Set only after the first start, which needs its drop to work so that there are users to keep.
  store.FailCommands({"drop"}, "alwaysOn", "drop refused for the test");
  const ProductServer server({.env = {{"DBHOST", mongo.host()}}});
  EXPECT_EQ(DemoErrors(server),
            std::vector<std::string>(4, "Error adding demo user User name Already exists"));
  const std::vector<std::string> messages = server.Messages();
  // The four usual lines plus one error for each demo user. The errors come before "Production",
  // which moves from index 1 to 5, and the last line from 3 to 7.
  ASSERT_EQ(messages.size(), 8U);
  EXPECT_EQ(messages[5], "Production");
  EXPECT_EQ(messages[7], "Server Starting at : " + std::to_string(server.port()));
  const std::vector<StoredUser> kept = store.Users();
  ASSERT_EQ(kept.size(), 4U);
  // Equal identifiers in the same order show that the earlier documents stayed and were not
  // written anew under the same names.
  for (std::size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(kept[i].id, first[i].id);
  EXPECT_EQ(testing_support::HttpRequest(server.port(), "GET", "/api").status, 200);
}

TEST(DemoTest, NamesAndAddressesAreComparedExactlyAndTheNameFirst) {
  mongotest::TestServer mongo;
  const Store store(mongo.host());
  // With the drop refused, the documents prepared below are still there when the server creates
  // its users; otherwise there would be nothing to conflict with.
  store.FailCommands({"drop"}, "alwaysOn");
  store.Insert({
      // Differ from the administrator's only in letter case: no conflict.
      R"({"_id": "1", "name": "Admin", "description": "",
          "accounts": [{"kind": "email", "data": {"email": "ADMIN@example.com"}}]})",
      // user1's name.
      R"({"_id": "2", "name": "user1", "description": "",
          "accounts": [{"kind": "email", "data": {"email": "elsewhere@example.org"}}]})",
      // user2's address under another name.
      R"({"_id": "3", "name": "someone", "description": "",
          "accounts": [{"kind": "email", "data": {"email": "user2@example.com"}}]})",
      // user3's name and address: the name's failure is the one told.
      R"({"_id": "4", "name": "user3", "description": "",
          "accounts": [{"kind": "email", "data": {"email": "user3@example.com"}}]})",
  });
  const ProductServer server({.env = {{"DBHOST", mongo.host()}}});
  EXPECT_EQ(DemoErrors(server), (std::vector<std::string>{
                                    "Error adding demo user User name Already exists",
                                    "Error adding demo user User Email Already exists",
                                    "Error adding demo user User name Already exists",
                                }));
  // The four prepared documents come first, then the one demo user that met no conflict.
  EXPECT_EQ(Names(store.Users()),
            (std::vector<std::string>{"Admin", "user1", "someone", "user3", "admin"}));
}

TEST(DemoTest, AFailedLookupStoresNothing) {
  mongotest::TestServer mongo;
  const Store store(mongo.host());
  // The first two finds fail: admin's name lookup, then user1's.
  store.FailCommands({"find"}, R"({"times": 2})", "lookup refused for the test");
  const ProductServer server(
      {.env = {{"DBHOST", mongo.host()}, {"DEMOPWD", "demo-pw"}, {"ADMINPWD", "admin-pw"}}});
  EXPECT_EQ(DemoErrors(server),
            std::vector<std::string>(2, "Error adding demo user lookup refused for the test"));
  const std::vector<StoredUser> users = store.Users();
  // Neither failed creation stored anything; the administrator step then found no
  // "admin" and stored it with its own password.
  EXPECT_EQ(Names(users), (std::vector<std::string>{"user2", "user3", "admin"}));
  // The contrast to TheAdministratorKeepsTheDemoPassword: here ADMINPWD applies, because no
  // "admin" existed when the administrator step ran.
  const std::string& pwd = Named(users, "admin").accounts->front().data->at("pwd");
  EXPECT_TRUE(Verifies(pwd, "admin-pw"));
}

}  // namespace
}  // namespace users_test
