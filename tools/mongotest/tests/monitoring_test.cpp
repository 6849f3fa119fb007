// The awaitable hello of the server-monitoring protocol: with the client's
// topologyVersion current, the answer waits maxAwaitTimeMS; with exhaustAllowed the
// server goes on answering unasked (moreToCome), each answer referring to the last.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "tools/mongotest/bson/test_json.h"
#include "tools/mongotest/fixture/test_server.h"
#include "tools/mongotest/tests/raw_connection.h"
#include "tools/mongotest/wire/message.h"

namespace mongotest::test {
namespace {

using wire::kExhaustAllowed;
using wire::kMoreToCome;

// `request_id` is the server's own number for the message; in a stream the next answer names it in
// its `response_to`.
struct Answer {
  int32_t request_id = 0;
  int32_t response_to = 0;
  uint32_t flags = 0;
  BsonPtr doc;
};

// Offsets follow the 16-byte header: length at 0, request id at 4, response to at 8, opcode at 12.
// `message` must be an OP_MSG that reaches past byte 21. `doc` is null if the bytes from there on
// are not exactly one document, so callers check it.
Answer Parse(const std::vector<uint8_t>& message) {
  Answer answer;
  std::memcpy(&answer.request_id, message.data() + 4, 4);
  std::memcpy(&answer.response_to, message.data() + 8, 4);
  std::memcpy(&answer.flags, message.data() + 16, 4);
  // flags, then section kind 0 at byte 20, then the document
  answer.doc.reset(bson_new_from_data(message.data() + 21, message.size() - 21));
  return answer;
}

TEST(Monitoring, AwaitableHelloStreamsWithExhaust) {
  TestServer server;
  RawConnection monitor(server.port());
  ASSERT_TRUE(monitor.connected());
  const BsonPtr hello = Json(R"({"hello": 1, "$db": "admin"})");
  // Id 10, and 11 below, differ from the default of 1, so `response_to` shows which request was
  // answered.
  monitor.Send(OpMsg(Bytes(*hello), 0, 10));
  std::vector<uint8_t> message;
  ASSERT_TRUE(monitor.ReadMessage(message));
  const Answer first = Parse(message);
  ASSERT_TRUE(first.doc);
  EXPECT_EQ(first.response_to, 10);
  bson_iter_t iter;
  ASSERT_TRUE(FindKey(*first.doc, "topologyVersion", iter) && BSON_ITER_HOLDS_DOCUMENT(&iter));
  DocView version;
  ASSERT_TRUE(version.Init(*bson_iter_value(&iter)));

  BsonPtr awaitable = Json(R"({"hello": 1, "maxAwaitTimeMS": 50, "$db": "admin"})");
  // Sends back the version the server has just reported, which makes it current and lets the
  // server hold the answer for the 50 ms.
  AppendDocument(*awaitable, "topologyVersion", version.get());
  monitor.Send(OpMsg(Bytes(*awaitable), 0, 11, kExhaustAllowed));
  int32_t previous = 11;
  // Nothing is sent inside the loop. The first answer refers to request 11, the second to the
  // first answer's id and the third to the second's.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(monitor.ReadMessage(message)) << i;
    const Answer answer = Parse(message);
    ASSERT_TRUE(answer.doc) << i;
    EXPECT_EQ(answer.response_to, previous) << i;
    EXPECT_EQ(answer.flags & kMoreToCome, kMoreToCome) << i;
    EXPECT_TRUE(FindKey(*answer.doc, "isWritablePrimary", iter)) << i;
    previous = answer.request_id;
  }
}

// The wait asked for is 60 s but RawConnection gives up after 5 s, so a server that held this
// answer would fail at ReadMessage. kExhaustAllowed is not sent, so the answer must not announce
// another.
TEST(Monitoring, StaleTopologyVersionIsAnsweredAtOnceWithoutStreaming) {
  TestServer server;
  RawConnection monitor(server.port());
  ASSERT_TRUE(monitor.connected());
  const BsonPtr stale = Json(
      R"({"hello": 1, "maxAwaitTimeMS": 60000, "topologyVersion": {"processId": {"$oid": "000000000000000000000000"},
          "counter": {"$numberLong": "0"}}, "$db": "admin"})");
  monitor.Send(OpMsg(Bytes(*stale), 0, 12));  // would wait a minute if taken as current
  std::vector<uint8_t> message;
  ASSERT_TRUE(monitor.ReadMessage(message));
  const Answer answer = Parse(message);
  EXPECT_EQ(answer.response_to, 12);
  EXPECT_EQ(answer.flags & kMoreToCome, 0u);
}

}  // namespace
}  // namespace mongotest::test
