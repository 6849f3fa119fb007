// The server driven through libmongoc, the client the product uses, over real sockets.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tools/mongotest/bson/test_json.h"
#include "tools/mongotest/fixture/test_server.h"
#include "tools/mongotest/tests/mongoc_handles.h"

namespace mongotest::test {
namespace {

// Retries would hide the first failure that a fail point causes.
constexpr const char* kNoRetries = "retryReads=false&retryWrites=false";

// Includes `from` and excludes `to`; a negative step counts down, so Range(10, 4, -3) gives 10, 7.
// The step must not be 0.
std::vector<int32_t> Range(int32_t from, int32_t to, int32_t step = 1) {
  std::vector<int32_t> out;
  for (int32_t i = from; step > 0 ? i < to : i > to; i += step) out.push_back(i);
  return out;
}

// Follows a dotted path and converts whatever number type it finds, so callers need not know
// whether the server sent an int32, an int64 or a double. A missing field gives -1, which makes a
// comparison with an expected count fail instead of crashing.
int32_t Int32Field(const bson_t& doc, const char* path) {
  bson_iter_t iter;
  bson_iter_t found;
  if (!bson_iter_init(&iter, &doc) || !bson_iter_find_descendant(&iter, path, &found)) return -1;
  return static_cast<int32_t>(bson_iter_as_int64(&found));
}

class ClientTest : public ::testing::Test {
 protected:
  // A crash, a sanitizer report or a leak in the server shows in its exit status. The
  // client goes first, so that its goodbye reaches a live server.
  void TearDown() override {
    // The collection handle belongs to the client and must be released before it.
    users_.reset();
    client_.reset();
    EXPECT_EQ(server_.Stop(), 0);
  }

  // The order of these members matters: each initializer uses the member above it, so the server
  // runs before the client connects.
  TestServer server_;
  ClientPtr client_ = Connect(Uri(server_.host(), kNoRetries));
  CollectionPtr users_ = Collection(client_.get(), "mgo-test", "users");
};

TEST_F(ClientTest, SingleClientHandshakeAndServerFacts) {
  const Outcome ping = Command(client_.get(), "admin", R"({"ping": 1})");
  ASSERT_TRUE(ping.ok) << ping.message();

  const Outcome hello = Command(client_.get(), "admin", R"({"hello": 1})");
  ASSERT_TRUE(hello.ok) << hello.message();
  const BsonPtr& reply = hello.reply;
  bson_iter_t iter;
  EXPECT_TRUE(FindKey(*reply, "isWritablePrimary", iter) && bson_iter_as_bool(&iter));
  EXPECT_EQ(Int32Field(*reply, "maxWireVersion"), 17);
  EXPECT_EQ(Int32Field(*reply, "logicalSessionTimeoutMinutes"), 30);
  EXPECT_EQ(Int32Field(*reply, "maxBsonObjectSize"), 16 * 1024 * 1024);
  EXPECT_EQ(Int32Field(*reply, "maxMessageSizeBytes"), 48000000);

  // The old spelling of the command must be answered with the old field name, ismaster, where
  // hello uses isWritablePrimary.
  const Outcome legacy = Command(client_.get(), "admin", R"({"isMaster": 1})");
  ASSERT_TRUE(legacy.ok);
  EXPECT_TRUE(FindKey(*legacy.reply, "ismaster", iter) && bson_iter_as_bool(&iter));

  const Outcome build = Command(client_.get(), "admin", R"({"buildInfo": 1})");
  ASSERT_TRUE(build.ok);
  EXPECT_TRUE(FindKey(*build.reply, "version", iter) && BSON_ITER_HOLDS_UTF8(&iter));

  // libmongoc saw a standalone server through its own handshake.
  bson_error_t error;
  // `true` asks for a server fit for writes. The caller owns the description that comes back and
  // has to destroy it.
  mongoc_server_description_t* description =
      mongoc_client_select_server(client_.get(), true, nullptr, &error);
  ASSERT_NE(description, nullptr) << error.message;
  EXPECT_STREQ(mongoc_server_description_type(description), "Standalone");
  mongoc_server_description_destroy(description);
}

TEST_F(ClientTest, UnknownCommandIsError59) {
  const Outcome outcome = Command(client_.get(), "admin", R"({"frobnicate": 1})");
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.code(), 59u);
  EXPECT_EQ(outcome.message(), "no such command: 'frobnicate'");
}

TEST_F(ClientTest, PoolServesManyThreadsAtOnce) {
  // 64 clients for 32 threads, so no thread has to wait for another to return its lease.
  PoolPtr pool = ConnectPool(Uri(server_.host(), "maxPoolSize=64"));
  constexpr int kThreads = 32;
  constexpr int kRounds = 20;
  std::atomic<int> failures{0};
  {
    // The threads live in a block of their own: its end joins them, so the checks below see the
    // final count and every insert.
    std::vector<std::jthread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        PooledClient lease(*pool);
        CollectionPtr coll = Collection(lease.get(), "mgo-test", "pool");
        for (int r = 0; r < kRounds; ++r) {
          // Gives each thread its own run of 20 ids: thread 3 in round 4 writes 64. Together the
          // threads cover 0 to 639 without overlap.
          const int32_t id = t * kRounds + r;
          if (!InsertMany(coll.get(), {fmt::format(R"({{"_id": {}, "t": {}}})", id, t)}).ok)
            ++failures;
          std::vector<int32_t> ids;
          // The filter on t hides the other threads' documents, so the size is exact even while
          // they insert: 1 after round 0, 20 after round 19.
          if (!FindIds(coll.get(), fmt::format(R"({{"t": {}}})", t), "", ids).ok ||
              ids.size() != static_cast<std::size_t>(r) + 1) {
            ++failures;
          }
        }
      });
    }
  }
  EXPECT_EQ(failures.load(), 0);
  std::vector<int32_t> all;
  CollectionPtr coll = Collection(client_.get(), "mgo-test", "pool");
  // The threads insert in no fixed order, so the result is sorted before it is compared. Equality
  // with 0 to 639 then rules out lost and doubled documents alike.
  ASSERT_TRUE(FindIds(coll.get(), "{}", R"({"sort": {"_id": 1}})", all).ok);
  EXPECT_EQ(all, Range(0, kThreads * kRounds)) << "every insert exactly once";
}

// Starts each test with the same 300 documents in the users collection. The base class has already
// connected when SetUp runs, and its TearDown still applies. Since n falls as _id rises, a sort by
// n cannot be mistaken for insertion order, and each value of g has exactly 100 documents.
class FilledTest : public ClientTest {
 protected:
  void SetUp() override {
    // 300 documents: _id i, n = 300 - i, g = i % 3.
    std::vector<std::string> docs;
    docs.reserve(300);
    for (int32_t i = 0; i < 300; ++i) {
      docs.push_back(fmt::format(R"({{"_id": {}, "n": {}, "g": {}}})", i, 300 - i, i % 3));
    }
    const Outcome inserted = InsertMany(users_.get(), docs);
    ASSERT_TRUE(inserted.ok) << inserted.message();
    EXPECT_EQ(Int32Field(*inserted.reply, "insertedCount"), 300);
  }
};

TEST_F(FilledTest, FindReturnsAllThroughGetMore) {
  std::vector<int32_t> ids;
  ASSERT_TRUE(FindIds(users_.get(), "{}", "", ids).ok);  // 101, then getMore for the rest
  // No sort is given, so this also checks that insertion order holds across the border between
  // batches.
  EXPECT_EQ(ids, Range(0, 300));
}

TEST_F(FilledTest, SortSkipLimitAndSmallBatches) {
  std::vector<int32_t> ids;
  // Skipping 10 matches moves the start down by 10 * 3 to 268, and 50 results end at 121, just
  // before the excluded 118. With batches of 7 the limit is reached in the eighth, so skip and
  // limit must hold over the whole cursor and not per batch.
  ASSERT_TRUE(FindIds(users_.get(), R"({"g": 1})",
                      R"({"sort": {"n": 1}, "skip": 10, "limit": 50, "batchSize": 7})", ids)
                  .ok);
  // g == 1 are 1, 4, ..., 298; ascending n is descending _id: 298, 295, ...
  EXPECT_EQ(ids, Range(298 - 30, 298 - 30 - 150, -3));

  ids.clear();
  // The first key decides: descending g puts group 2 in front, and _id then orders that group as
  // 2, 5, 8.
  ASSERT_TRUE(FindIds(users_.get(), "{}", R"({"sort": {"g": -1, "_id": 1}, "limit": 3})", ids).ok);
  EXPECT_EQ(ids, (std::vector<int32_t>{2, 5, 8}));

  ids.clear();
  ASSERT_TRUE(FindIds(users_.get(), "{}", R"({"skip": 295})", ids).ok);
  EXPECT_EQ(ids, Range(295, 300));

  ids.clear();
  // singleBatch ends the cursor after the first batch, although 296 documents are left.
  ASSERT_TRUE(FindIds(users_.get(), "{}", R"({"singleBatch": true, "batchSize": 4})", ids).ok);
  EXPECT_EQ(ids, Range(0, 4));
}

TEST_F(FilledTest, KillCursorsEndsACursor) {
  // Sent as a raw command, because a driver cursor would fetch the remaining batches itself. With
  // 2 of 300 documents returned, the server has to keep the cursor open.
  const Outcome first = Command(client_.get(), "mgo-test", R"({"find": "users", "batchSize": 2})");
  ASSERT_TRUE(first.ok) << first.message();
  bson_iter_t iter;
  bson_iter_t id_iter;
  ASSERT_TRUE(bson_iter_init(&iter, first.reply.get()) &&
              bson_iter_find_descendant(&iter, "cursor.id", &id_iter));
  // bson_iter_int64 returns 0 for a field of another type, so the check below catches a wrong type
  // as well as an already finished cursor.
  const int64_t id = bson_iter_int64(&id_iter);
  ASSERT_NE(id, 0);

  // $numberLong makes the id an int64 whatever its size. The first batch held _id 0 and 1, so this
  // one has to go on at 2.
  const Outcome more = Command(
      client_.get(), "mgo-test",
      fmt::format(
          R"({{"getMore": {{"$numberLong": "{}"}}, "collection": "users", "batchSize": 3}})", id));
  ASSERT_TRUE(more.ok) << more.message();
  EXPECT_EQ(ToJson(*more.reply).find(R"("nextBatch" : [ { "_id" : 2,)") != std::string::npos, true)
      << ToJson(*more.reply);

  // The reply lists the ids that were really ended, and the one sent must be first in that list.
  const Outcome killed = Command(
      client_.get(), "mgo-test",
      fmt::format(R"({{"killCursors": "users", "cursors": [{{"$numberLong": "{}"}}]}})", id));
  ASSERT_TRUE(killed.ok) << killed.message();
  bson_iter_t killed_iter;
  ASSERT_TRUE(bson_iter_init(&iter, killed.reply.get()) &&
              bson_iter_find_descendant(&iter, "cursorsKilled.0", &killed_iter));
  EXPECT_EQ(bson_iter_int64(&killed_iter), id);

  // About 295 documents were still unread, so this can fail just because the cursor was killed,
  // not because it ran out.
  const Outcome after =
      Command(client_.get(), "mgo-test",
              fmt::format(R"({{"getMore": {{"$numberLong": "{}"}}, "collection": "users"}})", id));
  EXPECT_FALSE(after.ok);
  EXPECT_EQ(after.code(), 43u);
}

TEST_F(FilledTest, DeleteOneAndMany) {
  const BsonPtr group = Json(R"({"g": 2})");
  // Each delete below initializes this reply anew, so it must be destroyed before the next call or
  // its memory leaks.
  bson_t reply;
  bson_error_t error;
  ASSERT_TRUE(mongoc_collection_delete_one(users_.get(), group.get(), nullptr, &reply, &error))
      << error.message;
  EXPECT_EQ(Int32Field(reply, "deletedCount"), 1);
  bson_destroy(&reply);
  ASSERT_TRUE(mongoc_collection_delete_many(users_.get(), group.get(), nullptr, &reply, &error))
      << error.message;
  // Group 2 has 100 documents, 2, 5, ..., 299, and the delete above took one of them.
  EXPECT_EQ(Int32Field(reply, "deletedCount"), 99);
  bson_destroy(&reply);

  std::vector<int32_t> ids;
  // Of the ids 0 to 5, 2 and 5 were in the deleted group.
  ASSERT_TRUE(FindIds(users_.get(), R"({"_id": {"$lt": 6}})", "", ids).ok);
  EXPECT_EQ(ids, (std::vector<int32_t>{0, 1, 3, 4}));

  const BsonPtr all = Json("{}");
  ASSERT_TRUE(mongoc_collection_delete_many(users_.get(), all.get(), nullptr, &reply, &error))
      << error.message;
  // The empty filter matches what is left: 300 less the 100 of group 2.
  EXPECT_EQ(Int32Field(reply, "deletedCount"), 200);
  bson_destroy(&reply);
}

TEST_F(ClientTest, DuplicateIdIsE11000AndStopsAnOrderedInsert) {
  // 1 and 1.0 are the same _id, as ids are compared by value and not by type. The insert stops at
  // that second document, so _id 2 is never stored although it is valid.
  const Outcome outcome =
      InsertMany(users_.get(), {R"({"_id": 1})", R"({"_id": 1.0})", R"({"_id": 2})"});
  EXPECT_FALSE(outcome.ok);
  EXPECT_EQ(outcome.code(), 11000u);
  // rfind from position 0 can match just at the start, so this tests a prefix and leaves open how
  // the duplicate value is printed.
  EXPECT_EQ(
      outcome.message().rfind(
          "E11000 duplicate key error collection: mgo-test.users index: _id_ dup key: { _id: ", 0),
      0u)
      << outcome.message();
  EXPECT_EQ(Int32Field(*outcome.reply, "insertedCount"), 1);
  std::vector<int32_t> ids;
  ASSERT_TRUE(FindIds(users_.get(), "{}", "", ids).ok);
  EXPECT_EQ(ids, std::vector<int32_t>{1});
}

TEST_F(ClientTest, InsertAddsAnObjectIdWhenMissing) {
  // Serves as the filter that finds the document again, as its _id is not known beforehand.
  const BsonPtr doc = Json(R"({"name": "x"})");
  const BsonPtr command = Json(R"({"insert": "users", "documents": [{"name": "x"}]})");
  bson_t reply;
  bson_error_t error;
  // A raw command, so that the client does not add the _id itself.
  ASSERT_TRUE(mongoc_client_command_simple(client_.get(), "mgo-test", command.get(), nullptr,
                                           &reply, &error));
  bson_destroy(&reply);
  CursorPtr cursor(mongoc_collection_find_with_opts(users_.get(), doc.get(), nullptr, nullptr));
  const bson_t* found = nullptr;
  ASSERT_TRUE(mongoc_cursor_next(cursor.get(), &found));
  bson_iter_t iter;
  // Looks at the first element alone: the server must put the new _id in front of the fields that
  // were sent.
  ASSERT_TRUE(bson_iter_init(&iter, found) && bson_iter_next(&iter));
  EXPECT_STREQ(bson_iter_key(&iter), "_id");
  EXPECT_TRUE(BSON_ITER_HOLDS_OID(&iter));
}

TEST_F(ClientTest, UnacknowledgedInsertGetsNoAnswerButIsStored) {
  // w:0 goes out as an OP_MSG with moreToCome: the server must not answer it.
  const BsonPtr doc = Json(R"({"_id": 9})");
  const BsonPtr opts = Json(R"({"writeConcern": {"w": 0}})");
  bson_error_t error;
  // With w:0, success means no more than that the message was sent; the find below shows that it
  // was stored.
  ASSERT_TRUE(mongoc_collection_insert_one(users_.get(), doc.get(), opts.get(), nullptr, &error))
      << error.message;
  std::vector<int32_t> ids;
  const Outcome found =
      FindIds(users_.get(), "{}", "", ids);  // would read a stray answer otherwise
  ASSERT_TRUE(found.ok) << found.message();
  EXPECT_EQ(ids, std::vector<int32_t>{9});
}

TEST_F(ClientTest, LargeMessagesRoundTrip) {
  // A 5 MB document, and a batch of many, arrive in many reads and return whole.
  const std::string big(5 * 1024 * 1024, 'x');
  BsonPtr doc = Json(R"({"_id": 1})");
  AppendString(*doc, "blob", big);
  bson_error_t error;
  ASSERT_TRUE(mongoc_collection_insert_one(users_.get(), doc.get(), nullptr, nullptr, &error))
      << error.message;
  std::vector<std::string> many;
  // Ids 2 to 2999 are 2998 documents, which with the big one makes the 2999 expected at the end.
  for (int32_t i = 2; i < 3000; ++i)
    many.push_back(fmt::format(R"({{"_id": {}, "pad": "{}"}})", i, std::string(100, 'p')));
  ASSERT_TRUE(InsertMany(users_.get(), many).ok);

  const BsonPtr filter = Json(R"({"_id": 1})");
  CursorPtr cursor(mongoc_collection_find_with_opts(users_.get(), filter.get(), nullptr, nullptr));
  const bson_t* found = nullptr;
  ASSERT_TRUE(mongoc_cursor_next(cursor.get(), &found));
  // Compares the raw bytes, so field order, types and the whole blob must come back unchanged.
  EXPECT_TRUE(bson_equal(found, doc.get()));
  std::vector<int32_t> ids;
  ASSERT_TRUE(FindIds(users_.get(), "{}", "", ids).ok);
  EXPECT_EQ(ids.size(), 2999u);
}

// Each matching rule as one row, run through the driver against these documents.
TEST_F(ClientTest, MatchingRules) {
  // The documents differ where the rules do: n is 5 as int32, int64 and double, with 5.5 as the
  // near miss; tags is an array, a plain string or missing; nick is null in one and missing in the
  // others.
  ASSERT_TRUE(
      InsertMany(
          users_.get(),
          {R"({"_id": 1, "name": "admin", "n": {"$numberInt": "5"}, "accounts": [{"kind": "email", "data": {"email": "a@x"}}, {"kind": "phone"}]})",
           R"({"_id": 2, "name": "user1", "n": {"$numberLong": "5"}, "tags": ["red", "blue"], "profile": {"city": "Oslo"}})",
           R"({"_id": 3, "name": "user2", "n": 5.5, "nick": null, "accounts": [{"kind": "phone", "data": {"email": "c@x"}}]})",
           R"({"_id": 4, "name": "Admin", "n": 5.0, "tags": "red"})"})
          .ok);
  // The ids are listed in insertion order, because the finds below pass no sort.
  const struct {
    const char* rule;
    const char* filter;
    std::vector<int32_t> ids;
  } rows[] = {
      {"text equality is exact", R"({"name": "admin"})", {1}},
      {"numbers by value across int32, int64 and double", R"({"n": 5})", {1, 2, 4}},
      {"null matches missing and null", R"({"nick": null})", {1, 2, 3, 4}},
      {"null against present values", R"({"name": null})", {}},
      {"dotted path into a document", R"({"profile.city": "Oslo"})", {2}},
      {"dotted path through an array", R"({"accounts.kind": "phone"})", {1, 3}},
      {"deep dotted path through an array", R"({"accounts.data.email": "a@x"})", {1}},
      {"array equals a scalar element", R"({"tags": "red"})", {2, 4}},
      {"array equals the whole array", R"({"tags": ["red", "blue"]})", {2}},
      {"implicit and", R"({"n": 5, "tags": "red"})", {2, 4}},
      {"$and", R"({"$and": [{"accounts.kind": "email"}, {"accounts.data.email": "a@x"}]})", {1}},
      {"$or", R"({"$or": [{"name": "admin"}, {"name": "user1"}]})", {1, 2}},
      {"$or inside $and",
       R"({"$and": [{"$or": [{"name": "user2"}, {"tags": "red"}]}, {"n": 5}]})",
       {2, 4}},
  };
  for (const auto& row : rows) {
    std::vector<int32_t> ids;
    const Outcome outcome = FindIds(users_.get(), row.filter, "", ids);
    ASSERT_TRUE(outcome.ok) << row.rule << ": " << outcome.message();
    EXPECT_EQ(ids, row.ids) << row.rule << ": " << row.filter;
  }

  std::vector<int32_t> ids;
  // An empty $or is an error, and must not be taken as a filter that matches everything or
  // nothing.
  const Outcome refused = FindIds(users_.get(), R"({"$or": []})", "", ids);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.code(), 2u);
}

TEST_F(ClientTest, SortsAcrossTypesInBsonOrder) {
  ASSERT_TRUE(InsertMany(users_.get(),
                         {R"({"_id": 1, "v": "b"})", R"({"_id": 2, "v": 10})", R"({"_id": 3})",
                          R"({"_id": 4, "v": {"$numberLong": "3"}})", R"({"_id": 5, "v": "a"})",
                          R"({"_id": 6, "v": true})", R"({"_id": 7, "v": 2.5})"})
                  .ok);
  std::vector<int32_t> ids;
  ASSERT_TRUE(FindIds(users_.get(), "{}", R"({"sort": {"v": 1}})", ids).ok);
  // A missing field sorts first, like null. Numbers follow by value whatever their type, 2.5, 3,
  // 10, then the strings "a" and "b", then the boolean.
  EXPECT_EQ(ids, (std::vector<int32_t>{3, 7, 4, 2, 5, 1, 6}));
  ids.clear();
  ASSERT_TRUE(FindIds(users_.get(), "{}", R"({"sort": {"v": -1}})", ids).ok);
  // No two documents have equal keys, so the descending order has to be the exact reverse.
  EXPECT_EQ(ids, (std::vector<int32_t>{6, 1, 5, 2, 4, 7, 3}));
}

TEST_F(FilledTest, CountDocumentsAndEstimatedCount) {
  const BsonPtr group = Json(R"({"g": 1})");
  const BsonPtr opts = Json(R"({"skip": 10, "limit": 50})");
  bson_error_t error;
  EXPECT_EQ(mongoc_collection_count_documents(users_.get(), group.get(), nullptr, nullptr, nullptr,
                                              &error),
            100)
      << error.message;
  // Skipping 10 of the 100 matches leaves 90, which the limit cuts to 50.
  EXPECT_EQ(mongoc_collection_count_documents(users_.get(), group.get(), opts.get(), nullptr,
                                              nullptr, &error),
            50)
      << error.message;
  // No match must count as 0 and not as an error, which the driver would report as -1.
  const BsonPtr none = Json(R"({"g": 7})");
  EXPECT_EQ(mongoc_collection_count_documents(users_.get(), none.get(), nullptr, nullptr, nullptr,
                                              &error),
            0)
      << error.message;
  EXPECT_EQ(
      mongoc_collection_estimated_document_count(users_.get(), nullptr, nullptr, nullptr, &error),
      300)
      << error.message;
  // A pipeline the server does not support has to fail openly; a wrong result would mislead the
  // caller.
  const Outcome unsupported =
      Command(client_.get(), "mgo-test",
              R"({"aggregate": "users", "pipeline": [{"$project": {"g": 1}}], "cursor": {}})");
  EXPECT_FALSE(unsupported.ok);
}

TEST_F(ClientTest, DropOfAMissingCollectionIsError26) {
  bson_error_t error;
  // The server is fresh and nothing was inserted; taking a collection handle does not create the
  // collection.
  EXPECT_FALSE(mongoc_collection_drop(users_.get(), &error));
  EXPECT_EQ(error.code, 26u);
  EXPECT_STREQ(error.message, "ns not found");

  ASSERT_TRUE(InsertMany(users_.get(), {R"({"_id": 1})"}).ok);
  ASSERT_TRUE(mongoc_collection_drop(users_.get(), &error)) << error.message;
  std::vector<int32_t> ids;
  // A find on the dropped collection succeeds with no results, unlike a second drop, which would
  // be error 26 again.
  ASSERT_TRUE(FindIds(users_.get(), "{}", "", ids).ok);
  EXPECT_TRUE(ids.empty());
}

TEST(DropLike70, MissingCollectionDropSucceeds) {
  // drop_missing_ok turns the drop of a missing collection, error 26 in the test above, into a
  // success.
  TestServer server({.user = "", .password = "", .drop_missing_ok = true});
  ClientPtr client = Connect(Uri(server.host()));
  CollectionPtr users = Collection(client.get(), "mgo-test", "users");
  bson_error_t error;
  EXPECT_TRUE(mongoc_collection_drop(users.get(), &error)) << error.message;
}

TEST(ServerProcess, StopsCleanlyOnSigterm) {
  TestServer server;
  {
    // The block closes the client before the server is told to stop.
    ClientPtr client = Connect(Uri(server.host()));
    ASSERT_TRUE(Command(client.get(), "admin", R"({"ping": 1})").ok);
  }
  EXPECT_EQ(server.Stop(), 0);  // also fails on a leak report in a sanitizer build
}

}  // namespace
}  // namespace mongotest::test
