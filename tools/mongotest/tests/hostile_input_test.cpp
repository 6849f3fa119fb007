// Input an attacker would send: documents nested far too deeply, and text that tries
// to take over the server's log. Each is answered or closed alone; the server goes on.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "tools/mongotest/bson/test_json.h"
#include "tools/mongotest/bson/test_nested.h"
#include "tools/mongotest/fixture/test_server.h"
#include "tools/mongotest/tests/raw_connection.h"
#include "tools/mongotest/tests/wire_replies.h"

namespace mongotest::test {
namespace {

// Compared with `errmsg` in full, so a refusal for another reason fails the test even if it
// carries the same code.
constexpr std::string_view kTooDeep = "BSONObj exceeded maximum nested object depth: 200";

// `prefix` (a command's first fields, as JSON) with `nested` appended under `key`, then
// "$db". The nested bytes are copied as they are; nothing here recurses into them.
std::vector<uint8_t> CommandWith(const char* prefix, const char* key,
                                 const std::vector<uint8_t>& nested) {
  // `prefix` has to hold the command's name as its first field and no "$db" of its own, since both
  // `key` and "$db" are appended after it. The result is one level deeper than `nested`: the
  // command document itself counts.
  BsonPtr command = Json(prefix);
  bson_t inner;
  // `inner` only borrows the bytes of `nested`, so nothing is freed here. The call fails when the
  // length written in the bytes differs from the vector's size, which stops a badly built case
  // before it is sent.
  if (!bson_init_static(&inner, nested.data(), nested.size())) throw std::invalid_argument("doc");
  AppendDocument(*command, key, inner);
  AppendString(*command, "$db", "test");
  return Bytes(*command);
}

// {"$and": [{"$and": [ ... {"a": 1} ]}]}, `levels` $and deep.
std::vector<uint8_t> NestedAnd(std::size_t levels) {
  // Built from the inside out in a loop, so the depth costs no stack. Each $and adds two levels,
  // the array and the document around it: 99 of them over {"a": 1} make 1 + 2 * 99 = 199, and the
  // command around the filter makes 200, exactly the limit.
  BsonPtr doc = Json(R"({"a": 1})");
  for (std::size_t i = 0; i < levels; ++i) {
    BsonPtr list = NewDoc();
    // A BSON array is a document keyed by decimal index, hence "0" for its single element.
    AppendDocument(*list, "0", *doc);
    BsonPtr outer = NewDoc();
    AppendArray(*outer, "$and", *list);
    doc = std::move(outer);
  }
  return Bytes(*doc);
}

// 100 levels of {"a": ...} whose innermost one holds {"e": {}, "f": []}: empty ones,
// which add no level to a stored document.
std::vector<uint8_t> WithEmptyAtTheBottom(std::size_t levels) {
  BsonPtr doc = Json(R"({"e": {}, "f": []})");
  // Starts at 1 because the innermost document is itself a level: 100 gives 99 wrappers and 100
  // levels, with the empty document and array one below, where a count that included them would
  // reach 101.
  for (std::size_t i = 1; i < levels; ++i) {
    BsonPtr outer = NewDoc();
    AppendDocument(*outer, "a", *doc);
    doc = std::move(outer);
  }
  return Bytes(*doc);
}

// `ok` starts at -1, which is neither 0.0 nor 1.0, so a reply without "ok" fails a refused case
// and an accepted one alike.
struct Answer {
  bool received = false;
  double ok = -1;
  int32_t code = 0;
  std::string code_name;
  std::string errmsg;
};

// `received` stays false both when no whole message arrives and when the message yields no
// document. Keys missing from the reply leave their defaults, so a successful answer has code 0
// and empty texts.
Answer Read(RawConnection& connection) {
  Answer answer;
  std::vector<uint8_t> message;
  if (!connection.ReadMessage(message)) return answer;
  const BsonPtr doc = ReplyDocument(message);
  if (!doc) return answer;
  answer.received = true;
  bson_iter_t iter;
  if (FindKey(*doc, "ok", iter)) answer.ok = bson_iter_as_double(&iter);
  if (FindKey(*doc, "code", iter)) answer.code = bson_iter_int32(&iter);
  if (FindKey(*doc, "codeName", iter)) answer.code_name = bson_iter_utf8(&iter, nullptr);
  if (FindKey(*doc, "errmsg", iter)) answer.errmsg = bson_iter_utf8(&iter, nullptr);
  return answer;
}

TEST(HostileInput, NestingPastTheLimitIsAnsweredWithOverflowAndTheConnectionGoesOn) {
  TestServer server;
  // The last three refer to the boundary: 200 levels under the command make 201 and are refused,
  // 199 make 200 and pass, and the 99 $and reach the same 200 by way of arrays.
  const struct {
    const char* what;
    std::vector<uint8_t> message;
    bool refused;
  } cases[] = {
      {"a find filter 10,000 levels deep",
       OpMsg(CommandWith(R"({"find": "c"})", "filter", NestedDocument(10'000))), true},
      {"a find filter of 10,000 nested arrays",
       OpMsg(CommandWith(R"({"find": "c"})", "filter", NestedDocument(10'000, true))), true},
      {"$and nested 5,000 deep", OpMsg(CommandWith(R"({"find": "c"})", "filter", NestedAnd(5'000))),
       true},
      {"an inserted document 10,000 deep, as a document sequence",
       OpMsgWithSequence(Bytes(*Json(R"({"insert": "c", "$db": "test"})")), "documents",
                         NestedDocument(10'000)),
       true},
      {"a legacy hello 10,000 deep",
       OpQuery(CommandWith(R"({"isMaster": 1})", "client", NestedDocument(10'000))), true},
      {"a command of 201 levels",
       OpMsg(CommandWith(R"({"find": "c"})", "filter", NestedDocument(200))), true},
      {"a command of 200 levels, the most MongoDB reads",
       OpMsg(CommandWith(R"({"find": "c"})", "filter", NestedDocument(199))), false},
      {"$and 99 deep, within the limit",
       OpMsg(CommandWith(R"({"find": "c"})", "filter", NestedAnd(99))), false},
  };
  // All cases share this connection, so each one also depends on the server having kept it usable
  // after the cases before.
  RawConnection connection(server.port());
  ASSERT_TRUE(connection.connected());
  for (const auto& c : cases) {
    connection.Send(c.message);
    const Answer answer = Read(connection);
    // Ends the whole test, because once an answer is lost the later cases could no longer be
    // matched with theirs.
    ASSERT_TRUE(answer.received) << c.what;
    if (c.refused) {
      EXPECT_EQ(answer.ok, 0.0) << c.what;
      EXPECT_EQ(answer.code, 15) << c.what;
      EXPECT_EQ(answer.code_name, "Overflow") << c.what;
      EXPECT_EQ(answer.errmsg, kTooDeep) << c.what;
    } else {
      EXPECT_EQ(answer.ok, 1.0) << c.what << ": " << answer.errmsg;
    }
    // Ping wants one whole message back but does not look into it. It shows that the connection
    // still answers after a refusal, not just that the refusal was sent.
    EXPECT_TRUE(connection.Ping()) << "after " << c.what;
  }
}

// Here the document's own depth counts, not the command's. At 101 levels the message stays far
// below the 200 a command may have, so the refusal has to come as a write error inside a normal
// insert reply.
TEST(HostileInput, AStoredDocumentNestsAtMost100Levels) {
  TestServer server;
  const struct {
    const char* what;
    std::vector<uint8_t> document;
    bool stored;
  } cases[] = {
      {"100 levels", NestedDocument(100), true},
      {"100 levels and an empty document and array below", WithEmptyAtTheBottom(100), true},
      {"101 levels", NestedDocument(101), false},
      {"101 levels of arrays", NestedDocument(101, true), false},
  };
  RawConnection connection(server.port());
  ASSERT_TRUE(connection.connected());
  for (const auto& c : cases) {
    connection.Send(OpMsgWithSequence(Bytes(*Json(R"({"insert": "c", "$db": "test"})")),
                                      "documents", c.document));
    std::vector<uint8_t> message;
    ASSERT_TRUE(connection.ReadMessage(message)) << c.what;
    const BsonPtr reply = ReplyDocument(message);
    ASSERT_TRUE(reply) << c.what;
    bson_iter_t n;
    ASSERT_TRUE(FindKey(*reply, "n", n)) << c.what;
    EXPECT_EQ(bson_iter_int32(&n), c.stored ? 1 : 0) << c.what;
    bson_iter_t error;
    bson_iter_t found;
    // The dotted path walks into the array by index: element 0 of "writeErrors", then its "code".
    // `found` is set only if the whole path exists, which is why a stored case leaves the loop
    // body before reading it.
    const bool has_error = bson_iter_init(&error, reply.get()) &&
                           bson_iter_find_descendant(&error, "writeErrors.0.code", &found);
    EXPECT_EQ(has_error, !c.stored) << c.what;
    if (!has_error) continue;
    EXPECT_EQ(bson_iter_int32(&found), 15) << c.what;
    // The first search moved `error`, so it is set back to the start of the reply before the
    // second.
    ASSERT_TRUE(bson_iter_init(&error, reply.get()) &&
                bson_iter_find_descendant(&error, "writeErrors.0.errmsg", &found));
    EXPECT_STREQ(bson_iter_utf8(&found, nullptr),
                 "cannot insert document because it exceeds 100 levels of nesting")
        << c.what;
  }
  connection.Send(OpMsg(Bytes(*Json(R"({"count": "c", "$db": "test"})"))));
  std::vector<uint8_t> message;
  ASSERT_TRUE(connection.ReadMessage(message));
  const BsonPtr count = ReplyDocument(message);
  bson_iter_t n;
  ASSERT_TRUE(count && FindKey(*count, "n", n));
  // The cases share one collection: two were stored, and the two refused ones left nothing behind.
  EXPECT_EQ(bson_iter_as_int64(&n), 2);
}

TEST(HostileInput, ClientTextReachesTheLogEscaped) {
  TestServerOptions options;
  options.capture_log = true;
  TestServer server(options);
  // A sequence also named in the body is refused, and the refusal names it in the log.
  const std::string identifier = "documents\x1b[2J\x1b[31m\nmongotest: forged line\r";
  // The same text is used as a field of the body and as the name of the sequence; that clash is
  // what provokes the refusal.
  BsonPtr body = Json(R"({"insert": "c", "$db": "test"})");
  AppendString(*body, identifier, "x");
  RawConnection offender(server.port());
  ASSERT_TRUE(offender.connected());
  offender.Send(OpMsgWithSequence(Bytes(*body), identifier, Bytes(*Json(R"({"_id": 1})"))));
  // Waits for the refusal to have taken effect before the log is read; reading it straight after
  // the send could miss the line.
  ASSERT_TRUE(offender.ClosedByPeer());

  const std::string log = server.log();
  // In the raw string `\x1b` is four ordinary characters, so this looks for the escaped form; the
  // checks below look for the real control bytes.
  EXPECT_NE(log.find(R"(documents\x1b[2J\x1b[31m\x0amongotest: forged line\x0d)"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find('\x1b'), std::string::npos) << log;
  EXPECT_EQ(log.find('\r'), std::string::npos) << log;
  // A newline alone proves nothing, since a log may hold them between its own lines. What must not
  // occur is the forged text at the start of a line: after a newline here, or at the very start of
  // the log below, where `rfind` with position 0 tests only the beginning.
  EXPECT_EQ(log.find("\nmongotest: forged"), std::string::npos) << log;
  EXPECT_EQ(log.rfind("mongotest: forged", 0), std::string::npos) << log;
}

}  // namespace
}  // namespace mongotest::test
