/*
 * Drives FailPoints directly, without a server: each test builds its own instance, configures it
 * from JSON and asks Check what would happen to a named command. Because Check changes the skip,
 * times and firing counters, the order and number of calls within a test are part of what it
 * verifies.
 */
#include "tools/mongotest/failpoint/fail_points.h"

#include <gtest/gtest.h>

#include "tools/mongotest/bson/test_json.h"

namespace mongotest {
namespace {

// For commands that must be accepted; callers without interest in the firing count leave `count`
// null and it lands in a local. A failed ASSERT here returns from this helper only, so the calling
// test carries on.
void Configure(FailPoints& points, const char* json, int64_t* count = nullptr) {
  int64_t ignored = 0;
  const BsonPtr command = Json(json);
  const CommandError err = points.Configure(*command, count ? *count : ignored);
  ASSERT_FALSE(err) << json << ": " << err.message;
}

TEST(FailPoints, TimesFiresThatOftenThenTurnsOff) {
  FailPoints points;
  Configure(points, R"({"configureFailPoint": "failCommand", "mode": {"times": 2},
                        "data": {"failCommands": ["find"], "errorCode": 91}})");
  // A command that isn't listed must not use up one of the two firings, or the loop below would
  // fail on its second pass.
  EXPECT_FALSE(points.Check("insert", ""));
  for (int i = 0; i < 2; ++i) {
    const auto action = points.Check("find", "");
    ASSERT_TRUE(action) << i;
    ASSERT_TRUE(action->error);
    EXPECT_EQ(action->error->code, 91);
    EXPECT_EQ(action->error->message, "Failing command via 'failCommand' failpoint");
  }
  EXPECT_FALSE(points.Check("find", ""));
}

TEST(FailPoints, AlwaysOnUntilOffAndCountsFirings) {
  FailPoints points;
  Configure(points, R"({"configureFailPoint": "failCommand", "mode": "alwaysOn",
                        "data": {"failCommands": ["ping", "find"], "closeConnection": true}})");
  // Alternates find, ping, find, ping, find: both names share one counter, which is why the count
  // below is 5 and not a figure per command.
  for (int i = 0; i < 5; ++i) {
    const auto action = points.Check(i % 2 ? "ping" : "find", "");
    ASSERT_TRUE(action);
    EXPECT_TRUE(action->close_connection);
    EXPECT_FALSE(action->error);
  }
  int64_t count = 0;
  Configure(points, R"({"configureFailPoint": "failCommand", "mode": "off"})", &count);
  EXPECT_EQ(count, 5);
  EXPECT_FALSE(points.Check("find", ""));
}

TEST(FailPoints, BlockErrmsgLabelsSkipAndAppName) {
  FailPoints points;
  Configure(points, R"({"configureFailPoint": "failCommand", "mode": {"skip": 1},
                        "data": {"failCommands": ["find"], "errorCode": 2, "errmsg": "boom",
                                 "errorLabels": ["RetryableWriteError"], "appName": "tests",
                                 "blockConnection": true, "blockTimeMS": 250}})");
  // The order of these two calls matters: if the other client's command used up the single skip,
  // the next call would already fire.
  EXPECT_FALSE(points.Check("find", "other"));  // not this client
  EXPECT_FALSE(points.Check("find", "tests"));  // skipped once
  const auto action = points.Check("find", "tests");
  ASSERT_TRUE(action);
  EXPECT_EQ(action->block_ms, 250);
  ASSERT_TRUE(action->error);
  EXPECT_EQ(action->error->message, "boom");
  ASSERT_TRUE(action->error_labels);
  // A BSON array is stored as a document keyed by index, hence the "0" in the expected text.
  EXPECT_EQ(ToJson(*action->error_labels), R"({ "0" : "RetryableWriteError" })");
}

TEST(FailPoints, NeverCatchesConfigureFailPointItself) {
  FailPoints points;
  Configure(points, R"({"configureFailPoint": "failCommand", "mode": "alwaysOn",
                        "data": {"failCommands": ["configureFailPoint", "find"], "closeConnection": true}})");
  EXPECT_FALSE(points.Check("configureFailPoint", ""));
  // Shows that the point really is active, so the pass above comes from the exemption and not from
  // a point that is off.
  EXPECT_TRUE(points.Check("find", ""));
}

TEST(FailPoints, BlockTimeCountsOnlyWithBlockConnection) {
  FailPoints points;
  Configure(points, R"({"configureFailPoint": "failCommand", "mode": "alwaysOn",
                        "data": {"failCommands": ["find"], "blockTimeMS": 250}})");
  const auto action = points.Check("find", "");
  // The point still fires, and the firing counts, even though this action carries no delay, error
  // or closed connection.
  ASSERT_TRUE(action);
  EXPECT_EQ(action->block_ms, 0);
}

TEST(FailPoints, RefusesUnknownNamesAndModes) {
  FailPoints points;
  // One input per refusal: unknown fail point, unknown mode string, negative times, and missing
  // data while turning on. The first three supply 'data' so that its absence can't be the cause.
  for (const char* json :
       {R"({"configureFailPoint": "noSuchPoint", "mode": "alwaysOn", "data": {}})",
        R"({"configureFailPoint": "failCommand", "mode": "sometimes", "data": {}})",
        R"({"configureFailPoint": "failCommand", "mode": {"times": -1}, "data": {}})",
        R"({"configureFailPoint": "failCommand", "mode": "alwaysOn"})"}) {
    int64_t count = 0;
    const BsonPtr command = Json(json);
    EXPECT_EQ(points.Configure(*command, count).code, 2) << json;
  }
}

}  // namespace
}  // namespace mongotest
