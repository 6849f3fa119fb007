// SCRAM login through libmongoc against a server started with a user.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tools/mongotest/bson/test_json.h"
#include "tools/mongotest/fixture/test_server.h"
#include "tools/mongotest/tests/mongoc_handles.h"

namespace mongotest::test {
namespace {

// Every test gets a fresh server with one user and checks who may log in and what a refusal looks
// like. FindWith takes the whole driver path: the URI carries credentials and mechanism, and the
// outcome of the find tells whether the login worked. Other tests connect without credentials and
// send login and hello commands by hand, so that the server's own codes show instead of the
// driver's. Clients are locals of the test bodies, so they are gone before TearDown stops the
// server.
class AuthTest : public ::testing::Test {
 protected:
  // A crash, a sanitizer report or a leak in the server shows in its exit status.
  void TearDown() override { EXPECT_EQ(server_.Stop(), 0); }

  // The password holds ':' and '@', which are separators in a URI, so a login also depends on
  // correct percent-decoding.
  TestServer server_{{.user = "admin", .password = "pa:ss@word"}};

  // A find on a fresh client: the first operation logs in.
  Outcome FindWith(const std::string& credentials, const std::string& options = "") {
    ClientPtr client = Connect(Uri(server_.host(), options, credentials));
    CollectionPtr users = Collection(client.get(), "mgo-test", "users");
    std::vector<int32_t> ids;
    // Nothing is ever inserted here, so an empty result with ok set is the success case and the
    // ids are dropped.
    return FindIds(users.get(), "{}", "", ids);
  }
};

// %3A decodes to ':' and %40 to '@', which gives pa:ss@word. The last '@' is the real separator
// before the host.
constexpr const char* kRight = "admin:pa%3Ass%40word@";

TEST_F(AuthTest, RightPasswordLogsInWithEachMechanism) {
  // The empty entry names no mechanism and leaves the choice to the driver.
  for (const char* options : {"", "authMechanism=SCRAM-SHA-256", "authMechanism=SCRAM-SHA-1"}) {
    const Outcome outcome = FindWith(kRight, options);
    EXPECT_TRUE(outcome.ok) << options << ": " << outcome.message();
  }
}

TEST_F(AuthTest, WrongPasswordOrUserIsRefused) {
  // A wrong password and an unknown user must give the same error, so that the answer does not
  // tell which of the two was wrong.
  for (const char* credentials : {"admin:wrong@", "nobody:pa%3Ass%40word@"}) {
    for (const char* options : {"authMechanism=SCRAM-SHA-256", "authMechanism=SCRAM-SHA-1"}) {
      const Outcome outcome = FindWith(credentials, options);
      // libmongoc reports a refused login under its own code, with the server's text.
      EXPECT_FALSE(outcome.ok) << credentials << " " << options;
      EXPECT_EQ(outcome.error.domain, static_cast<uint32_t>(MONGOC_ERROR_CLIENT));
      EXPECT_EQ(outcome.code(), static_cast<uint32_t>(MONGOC_ERROR_CLIENT_AUTHENTICATE));
      EXPECT_NE(outcome.message().find("Authentication failed."), std::string::npos)
          << outcome.message();
    }
  }
}

TEST_F(AuthTest, ServerAnswersARefusedLoginWithError18) {
  ClientPtr client = Connect(Uri(server_.host()));
  // "n,,n=nobody,r=abc": a client-first message for a user that does not exist.
  const Outcome start = Command(client.get(), "admin",
                                R"({"saslStart": 1, "mechanism": "SCRAM-SHA-256",
                                    "payload": {"$binary": {"base64": "biwsbj1ub2JvZHkscj1hYmM=", "subType": "00"}}})");
  EXPECT_FALSE(start.ok);
  EXPECT_EQ(start.code(), 18u);
  EXPECT_EQ(start.message(), "Authentication failed.");

  // A mechanism the server does not offer has a code of its own, distinct from the 18 of a failed
  // login.
  const Outcome other =
      Command(client.get(), "admin", R"({"saslStart": 1, "mechanism": "PLAIN", "payload": "x"})");
  EXPECT_EQ(other.code(), 334u);
}

TEST_F(AuthTest, WithoutLoginCommandsNeedAuthenticationButTheHandshakeDoesNot) {
  ClientPtr client = Connect(Uri(server_.host()));
  EXPECT_TRUE(Command(client.get(), "admin", R"({"ping": 1})").ok);
  const Outcome find = Command(client.get(), "mgo-test", R"({"find": "users"})");
  EXPECT_FALSE(find.ok);
  EXPECT_EQ(find.code(), 13u);
  EXPECT_EQ(find.message(), "command find requires authentication");
}

TEST_F(AuthTest, HelloListsTheMechanismsOfAKnownUser) {
  ClientPtr client = Connect(Uri(server_.host()));
  const Outcome known =
      Command(client.get(), "admin", R"({"hello": 1, "saslSupportedMechs": "admin.admin"})");
  ASSERT_TRUE(known.ok);
  EXPECT_NE(
      ToJson(*known.reply).find(R"("saslSupportedMechs" : [ "SCRAM-SHA-1", "SCRAM-SHA-256" ])"),
      std::string::npos)
      << ToJson(*known.reply);
  // The hello still succeeds for an unknown user; just the field is left out.
  const Outcome unknown =
      Command(client.get(), "admin", R"({"hello": 1, "saslSupportedMechs": "admin.nobody"})");
  ASSERT_TRUE(unknown.ok);
  EXPECT_EQ(ToJson(*unknown.reply).find("saslSupportedMechs"), std::string::npos);
}

TEST_F(AuthTest, PooledConnectionsEachLogIn) {
  PoolPtr pool = ConnectPool(Uri(server_.host(), "maxPoolSize=8", kRight));
  std::vector<std::jthread> threads;
  threads.reserve(8);
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    // The lease is declared before the collection, so the collection is destroyed first, while its
    // client is still held.
    threads.emplace_back([&] {
      PooledClient lease(*pool);
      CollectionPtr users = Collection(lease.get(), "mgo-test", "users");
      std::vector<int32_t> ids;
      if (!FindIds(users.get(), "{}", "", ids).ok) ++failures;
    });
  }
  // Destroying a jthread joins it, so the count is final before it is read.
  threads.clear();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
}  // namespace mongotest::test
