/*
 * Checks how libmongoc's failures turn into Errors, in two layers. The plain tests feed hand-made
 * domain and code pairs to KindOf and ToError, with no server. The fixture's tests provoke
 * failures through real clients, so they also show that the domains and codes libmongoc reports
 * are the ones KindOf expects. Each live test makes its own client, and those that need a server
 * start their own, so no data passes between them.
 */
#include "platform/mongo/error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/mongo/connect.h"
#include "platform/mongo/init.h"
#include "tools/mongotest/fixture/test_server.h"

namespace platform::mongo {
namespace {

// The value starts zeroed and at most one byte less than the buffer is copied, so even a message
// that is cut short ends in a null.
bson_error_t MakeError(uint32_t domain, uint32_t code, const char* message) {
  bson_error_t error{};
  error.domain = domain;
  error.code = code;
  std::strncpy(error.message, message, sizeof error.message - 1);
  return error;
}

TEST(MongoErrorTest, KindFollowsDomainAndCode) {
  struct Case {
    uint32_t domain;
    uint32_t code;
    ErrorKind kind;
  };
  // Server codes run through KindOfServerCode: 10107 is in the unavailable list, while 2 and 64
  // match no case and come out as kServer. Code 11000 appears under two domains because a
  // duplicate key counts as one whether it comes as a server or a write concern error. The pool
  // domain has no case of its own and falls to kOther.
  const Case cases[] = {
      {MONGOC_ERROR_SERVER_SELECTION, MONGOC_ERROR_SERVER_SELECTION_FAILURE,
       ErrorKind::kUnavailable},
      {MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_SOCKET, ErrorKind::kUnavailable},
      {MONGOC_ERROR_STREAM, MONGOC_ERROR_STREAM_CONNECT, ErrorKind::kUnavailable},
      {MONGOC_ERROR_CLIENT, MONGOC_ERROR_CLIENT_AUTHENTICATE, ErrorKind::kAuthentication},
      {MONGOC_ERROR_CLIENT, MONGOC_ERROR_CLIENT_TOO_BIG, ErrorKind::kInvalidValue},
      {MONGOC_ERROR_CLIENT, MONGOC_ERROR_CLIENT_IN_EXHAUST, ErrorKind::kOther},
      {MONGOC_ERROR_SASL, 1, ErrorKind::kAuthentication},
      {MONGOC_ERROR_BSON, MONGOC_ERROR_BSON_INVALID, ErrorKind::kInvalidValue},
      {MONGOC_ERROR_COMMAND, MONGOC_ERROR_COMMAND_INVALID_ARG, ErrorKind::kInvalidValue},
      {MONGOC_ERROR_SERVER, 11000, ErrorKind::kDuplicateKey},
      {MONGOC_ERROR_SERVER, 18, ErrorKind::kAuthentication},
      {MONGOC_ERROR_SERVER, 10107, ErrorKind::kUnavailable},
      {MONGOC_ERROR_SERVER, 2, ErrorKind::kServer},
      {MONGOC_ERROR_WRITE_CONCERN, 64, ErrorKind::kServer},
      {MONGOC_ERROR_WRITE_CONCERN, 11000, ErrorKind::kDuplicateKey},
      {MONGOC_ERROR_POOL, 1, ErrorKind::kOther},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KindOf(MakeError(c.domain, c.code, "x")), c.kind)
        << "domain " << c.domain << " code " << c.code;
  }
}

TEST(MongoErrorTest, ToErrorKeepsTheTextAndIsAlwaysAFailure) {
  const Error named = ToError(MakeError(MONGOC_ERROR_SERVER, 11000, "E11000 duplicate key"));
  EXPECT_EQ(named, Error(ErrorKind::kDuplicateKey, "E11000 duplicate key"));

  // An empty message makes ToError build its text from the numbers: MONGOC_ERROR_SERVER is 17,
  // hence "domain 17, code 2".
  const Error unnamed = ToError(MakeError(MONGOC_ERROR_SERVER, 2, ""));
  EXPECT_TRUE(unnamed);
  EXPECT_EQ(unnamed.message(), "libmongoc error (domain 17, code 2)");

  // With ok true the error is not looked at, even when it holds a code and a message.
  EXPECT_TRUE(ToError(true, MakeError(MONGOC_ERROR_SERVER, 2, "ignored")).ok());
}

// The kinds of what libmongoc really reports, against the test server.
class MongoErrorLiveTest : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, as libmongoc must be initialised before a client
  // is made.
  static void SetUpTestSuite() { Init(); }

  static ClientPtr Client(const std::string& uri_text) {
    UriPtr uri;
    Must(ParseUri(uri_text, uri));
    ClientPtr client;
    Must(NewClient(*uri, client));
    return client;
  }
};

TEST_F(MongoErrorLiveTest, RepeatedIdIsADuplicateKey) {
  const mongotest::TestServer server;
  const ClientPtr client = Client("mongodb://" + server.host() + "/?serverSelectionTimeoutMS=5000");
  const CollectionPtr users(mongoc_client_get_collection(client.get(), "mgo-test", "users"));
  const DocumentPtr doc(BCON_NEW("_id", BCON_INT32(1)));
  bson_error_t error;
  ASSERT_TRUE(mongoc_collection_insert_one(users.get(), doc.get(), nullptr, nullptr, &error))
      << error.message;
  // The same document with _id 1 again: the first insert had to succeed for this one to break the
  // unique index on _id.
  const bool ok = mongoc_collection_insert_one(users.get(), doc.get(), nullptr, nullptr, &error);
  const Error err = ToError(ok, error);
  EXPECT_EQ(err.kind(), ErrorKind::kDuplicateKey) << err.message();
  EXPECT_NE(err.message().find("E11000"), std::string::npos) << err.message();
}

TEST_F(MongoErrorLiveTest, WrongPasswordIsAnAuthenticationFailure) {
  const mongotest::TestServer server({.user = "admin", .password = "secret"});
  // Making the client opens no connection, so the wrong password comes to light only when Ping
  // logs in.
  ClientPtr client =
      Client("mongodb://admin:wrong@" + server.host() + "/?serverSelectionTimeoutMS=5000");
  const Error err = Ping(*client);
  EXPECT_EQ(err.kind(), ErrorKind::kAuthentication) << err.message();
  EXPECT_NE(err.message().find("Authentication failed"), std::string::npos) << err.message();
}

TEST_F(MongoErrorLiveTest, NoServerIsUnavailable) {
  int port = 0;
  {
    // A port that was just taken by a server that is gone again.
    const mongotest::TestServer gone;
    // Read while the server still runs; the block's end then stops it, leaving a port where
    // nothing is expected to listen.
    port = gone.port();
  }
  // The 300 ms limits keep the wait for a server that will not answer short.
  ClientPtr client = Client("mongodb://127.0.0.1:" + std::to_string(port) +
                            "/?serverSelectionTimeoutMS=300&connectTimeoutMS=300");
  const Error err = Ping(*client);
  EXPECT_EQ(err.kind(), ErrorKind::kUnavailable) << err.message();
  EXPECT_NE(err.message().find("No suitable servers found"), std::string::npos) << err.message();
}

TEST_F(MongoErrorLiveTest, DocumentLibmongocRefusesToSendIsAnInvalidValue) {
  const mongotest::TestServer server;
  const ClientPtr client = Client("mongodb://" + server.host() + "/?serverSelectionTimeoutMS=5000");
  const CollectionPtr users(mongoc_client_get_collection(client.get(), "mgo-test", "users"));
  // A key with a dot, which libmongoc checks before it sends anything when told to.
  const DocumentPtr doc(BCON_NEW("a.b", BCON_INT32(1)));
  const DocumentPtr opts(BCON_NEW("validate", BCON_INT32(BSON_VALIDATE_DOT_KEYS)));
  bson_error_t error;
  const bool ok = mongoc_collection_insert_one(users.get(), doc.get(), opts.get(), nullptr, &error);
  // A refusal before sending comes back as false plus an error, just like a server's, so the same
  // conversion serves both.
  const Error err = ToError(ok, error);
  EXPECT_EQ(err.kind(), ErrorKind::kInvalidValue) << err.message();
  EXPECT_NE(err.message().find("invalid document"), std::string::npos) << err.message();
}

TEST_F(MongoErrorLiveTest, UnparsableConnectionStringIsAnInvalidValue) {
  UriPtr uri;
  // The scheme is there but no host follows it, which is enough for the parse to fail.
  const Error err = ParseUri("mongodb://", uri);
  EXPECT_EQ(err.kind(), ErrorKind::kInvalidValue) << err.message();
  EXPECT_FALSE(err.message().empty());
  // ParseUri assigns its output only on success, so the pointer is still null.
  EXPECT_EQ(uri, nullptr);
}

}  // namespace
}  // namespace platform::mongo
