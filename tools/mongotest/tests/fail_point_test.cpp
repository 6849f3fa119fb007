// MongoDB's failCommand fail point, set and observed through libmongoc exactly as a
// fault test against a real mongod with test commands enabled would.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "tools/mongotest/bson/test_json.h"
#include "tools/mongotest/fixture/test_server.h"
#include "tools/mongotest/tests/mongoc_handles.h"

namespace mongotest::test {
namespace {

// Each test sets the failCommand fail point with Configure and then watches through the driver how
// later commands fare. The setting lives in the server, not in the connection that made it, so one
// client can set it for another. SetUp inserts a document before any fail point is set, which
// gives the finds something to return. Retries are off because a repeated find would hide the
// first failure and use up another of the counted ones. Each test has its own server, so no
// setting carries over.
constexpr const char* kNoRetries = "retryReads=false&retryWrites=false";

class FailPointTest : public ::testing::Test {
 protected:
  // A crash, a sanitizer report or a leak in the server shows in its exit status. The
  // client goes first, so that its goodbye reaches a live server.
  void TearDown() override {
    users_.reset();
    client_.reset();
    EXPECT_EQ(server_.Stop(), 0);
  }

  void SetUp() override { ASSERT_TRUE(InsertMany(users_.get(), {R"({"_id": 1})"}).ok); }

  // `mode_and_data` is a piece of JSON without outer braces, joined into the command after its
  // first field. `count` receives the reply's count, or -1 if there is none. A failed ASSERT
  // leaves just this helper: the test goes on and `count` stays as it was.
  void Configure(const std::string& mode_and_data, int64_t* count = nullptr) {
    const Outcome outcome = Command(
        client_.get(), "admin", R"({"configureFailPoint": "failCommand", )" + mode_and_data + "}");
    ASSERT_TRUE(outcome.ok) << outcome.message();
    bson_iter_t iter;
    if (count) *count = FindKey(*outcome.reply, "count", iter) ? bson_iter_as_int64(&iter) : -1;
  }

  // Without an argument this uses the fixture's own client; tests pass a collection of another
  // client to see the fail point from there.
  Outcome Find(mongoc_collection_t* collection = nullptr) {
    std::vector<int32_t> ids;
    return FindIds(collection ? collection : users_.get(), "{}", "", ids);
  }

  TestServer server_;
  ClientPtr client_ = Connect(Uri(server_.host(), kNoRetries));
  CollectionPtr users_ = Collection(client_.get(), "mgo-test", "users");
};

TEST_F(FailPointTest, TimesFailsThatManyCommandsWithTheGivenError) {
  Configure(
      R"("mode": {"times": 2}, "data": {"failCommands": ["find"], "errorCode": 2, "errmsg": "injected"})");
  for (int i = 0; i < 2; ++i) {
    const Outcome failed = Find();
    EXPECT_FALSE(failed.ok) << i;
    EXPECT_EQ(failed.code(), 2u) << i;
    EXPECT_EQ(failed.message(), "injected") << i;
  }
  // The two counted failures are used up, so the third find succeeds without the fail point being
  // turned off.
  EXPECT_TRUE(Find().ok);
}

TEST_F(FailPointTest, AlwaysOnUntilOff) {
  // No errmsg is given, so the failures carry the server's default text.
  Configure(R"("mode": "alwaysOn", "data": {"failCommands": ["find", "insert"], "errorCode": 91})");
  for (int i = 0; i < 3; ++i) {
    const Outcome failed = Find();
    EXPECT_EQ(failed.code(), 91u) << i;
    EXPECT_EQ(failed.message(), "Failing command via 'failCommand' failpoint");
  }
  EXPECT_EQ(InsertMany(users_.get(), {R"({"_id": 2})"}).code(), 91u);
  EXPECT_TRUE(Command(client_.get(), "admin", R"({"ping": 1})").ok) << "ping is not listed";
  int64_t count = 0;
  Configure(R"("mode": "off")", &count);
  // Three finds and one insert failed; the ping was not listed and does not count.
  EXPECT_EQ(count, 4);
  EXPECT_TRUE(Find().ok);
}

TEST_F(FailPointTest, CloseConnectionDropsTheSocketWithoutAnAnswer) {
  Configure(R"("mode": {"times": 1}, "data": {"failCommands": ["find"], "closeConnection": true})");
  const Outcome failed = Find();
  EXPECT_FALSE(failed.ok);
  // No answer arrived, so the driver reports an error of the stream and not one from the server.
  EXPECT_EQ(failed.error.domain, static_cast<uint32_t>(MONGOC_ERROR_STREAM)) << failed.message();
  const Outcome again = Find();  // a new connection
  EXPECT_TRUE(again.ok) << again.message();
}

TEST_F(FailPointTest, BlockConnectionDelaysTheAnswer) {
  // A client that waits 200 ms for an answer gives up on one held back for 3 s.
  ClientPtr impatient =
      Connect(Uri(server_.host(), std::string(kNoRetries) + "&socketTimeoutMS=200"));
  CollectionPtr users = Collection(impatient.get(), "mgo-test", "users");
  // Runs before the fail point is set, to show that 200 ms are enough for a normal find.
  ASSERT_TRUE(Find(users.get()).ok);
  Configure(
      R"("mode": {"times": 1}, "data": {"failCommands": ["find"], "blockConnection": true, "blockTimeMS": 3000})");
  const Outcome blocked = Find(users.get());
  EXPECT_FALSE(blocked.ok);
  EXPECT_EQ(blocked.error.domain, static_cast<uint32_t>(MONGOC_ERROR_STREAM)) << blocked.message();
  EXPECT_TRUE(Find(users.get()).ok) << "the fail point fired once";
}

TEST_F(FailPointTest, BlockedCommandStillRunsWhenNoErrorIsSet) {
  // There is no errorCode here, so the insert is held for 50 ms and then carried out.
  Configure(
      R"("mode": {"times": 1}, "data": {"failCommands": ["insert"], "blockConnection": true, "blockTimeMS": 50})");
  EXPECT_TRUE(InsertMany(users_.get(), {R"({"_id": 2})"}).ok);
  std::vector<int32_t> ids;
  ASSERT_TRUE(FindIds(users_.get(), "{}", "", ids).ok);
  EXPECT_EQ(ids, (std::vector<int32_t>{1, 2}));
}

TEST_F(FailPointTest, AppNameLimitsTheFailPointToOneClient) {
  Configure(
      R"("mode": "alwaysOn", "data": {"failCommands": ["find"], "errorCode": 2, "appName": "victim"})");
  // The driver sends the appname in its handshake, which is how the server can tell this client
  // from the fixture's.
  ClientPtr victim = Connect(Uri(server_.host(), std::string(kNoRetries) + "&appname=victim"));
  CollectionPtr users = Collection(victim.get(), "mgo-test", "users");
  EXPECT_EQ(Find(users.get()).code(), 2u);
  EXPECT_TRUE(Find().ok);
  Configure(R"("mode": "off")");
}

TEST_F(FailPointTest, BadSettingsAreRefused) {
  const Outcome outcome =
      Command(client_.get(), "admin",
              R"({"configureFailPoint": "failCommand", "mode": "sometimes", "data": {}})");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.code(), 2u);
  // The setting itself is valid; it is refused because the command was sent to a database other
  // than admin.
  const Outcome elsewhere =
      Command(client_.get(), "mgo-test", R"({"configureFailPoint": "failCommand", "mode": "off"})");
  EXPECT_FALSE(elsewhere.ok);
}

}  // namespace
}  // namespace mongotest::test
