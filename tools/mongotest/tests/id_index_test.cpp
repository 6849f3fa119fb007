// The _id index: duplicates are found whatever the collection's size, and deletes and
// drops free the _id they held.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/mongotest/bson/test_json.h"
#include "tools/mongotest/fixture/test_server.h"
#include "tools/mongotest/tests/mongoc_handles.h"

namespace mongotest::test {
namespace {

// The members depend on each other in order: the client needs the server's host and the collection
// needs the client. They are destroyed in reverse, so the collection goes before its client and
// the client before the server. gtest builds a new fixture for each test, hence a new server too.
class IdIndexTest : public ::testing::Test {
 protected:
  TestServer server_;
  ClientPtr client_ = Connect(Uri(server_.host()));
  CollectionPtr users_ = Collection(client_.get(), "mgo-test", "users");

  // Returns void because ASSERT_TRUE needs it. A failure is recorded but ends only this function;
  // the calling test goes on.
  void Delete(const std::string& filter) {
    const BsonPtr selector = Json(filter);
    bson_error_t error;
    ASSERT_TRUE(
        mongoc_collection_delete_many(users_.get(), selector.get(), nullptr, nullptr, &error))
        << error.message;
  }
};

// The ids held move from {1, 2, "x"} to {1, 2, "x", 7}, because an ordered batch of two 7s stores
// the first before the second is refused. After the deletes and re-inserts the same four are held.
// The last insert names all four, so one left in the index by the drop would give 11000.
TEST_F(IdIndexTest, EachStepKeepsTheIndexAndTheDocumentsAlike) {
  // Steps in order against one collection; each insert's outcome is what MongoDB's
  // _id index gives.
  const struct {
    const char* step;
    const char* run;  // "insert DOCS", "delete FILTER" or "drop"
    uint32_t code;    // of the insert: 0 or 11000
  } steps[] = {
      {"first documents", R"(insert [{"_id": 1}, {"_id": 2}, {"_id": "x"}])", 0},
      {"an int32 _id taken", R"(insert [{"_id": 2}])", 11000},
      {"the same number as a double", R"(insert [{"_id": 2.0}])", 11000},
      {"as an int64", R"(insert [{"_id": {"$numberLong": "1"}}])", 11000},
      {"a string _id taken", R"(insert [{"_id": "x"}])", 11000},
      {"a duplicate inside one batch", R"(insert [{"_id": 7}, {"_id": 7}])", 11000},
      {"delete frees its _id", R"(delete {"_id": 2})", 0},
      {"so it can be inserted again", R"(insert [{"_id": 2}])", 0},
      {"and then it is taken again", R"(insert [{"_id": 2}])", 11000},
      {"a delete of several frees each _id", R"(delete {"_id": {"$in": [1, "x"]}})", 0},
      {"its _ids are free", R"(insert [{"_id": 1}, {"_id": "x"}])", 0},
      {"drop frees every _id", "drop", 0},
      {"all free after the drop", R"(insert [{"_id": 1}, {"_id": 2}, {"_id": 7}, {"_id": "x"}])",
       0},
  };
  for (const auto& s : steps) {
    const std::string run = s.run;
    if (run.starts_with("insert ")) {
      // "insert " and "delete " are both 7 characters long, so `substr(7)` leaves the argument.
      // The array is wrapped under "v" because the top level of BSON is a document.
      const BsonPtr docs = Json(R"({"v": )" + run.substr(7) + "}");
      std::vector<std::string> texts;
      bson_iter_t iter;
      bson_iter_t element;
      ASSERT_TRUE(FindKey(*docs, "v", iter) && bson_iter_recurse(&iter, &element));
      // Each element is turned back into text, as InsertMany takes JSON. The number types must
      // survive this, or the double and int64 steps would merely repeat the int32 one.
      while (bson_iter_next(&element)) {
        DocView doc;
        ASSERT_TRUE(doc.Init(*bson_iter_value(&element)));
        texts.push_back(ToJson(doc.get()));
      }
      EXPECT_EQ(InsertMany(users_.get(), texts).code(), s.code) << s.step;
    } else if (run.starts_with("delete ")) {
      Delete(run.substr(7));
    } else {
      bson_error_t error;
      ASSERT_TRUE(mongoc_collection_drop(users_.get(), &error)) << error.message;
    }
  }
  const Outcome count = Command(client_.get(), "mgo-test", R"({"count": "users"})");
  ASSERT_TRUE(count.ok) << count.message();
  bson_iter_t n;
  ASSERT_TRUE(FindKey(*count.reply, "n", n));
  EXPECT_EQ(bson_iter_as_int64(&n), 4);
}

TEST_F(IdIndexTest, ManyDocumentsAndEveryDuplicateFound) {
  constexpr int kDocuments = 5'000;
  std::vector<std::string> docs;
  docs.reserve(kDocuments);
  for (int i = 0; i < kDocuments; ++i) docs.push_back(R"({"_id": )" + std::to_string(i) + "}");
  ASSERT_TRUE(InsertMany(users_.get(), docs).ok);
  // Unordered: every duplicate is reported, the new ones go in.
  const BsonPtr unordered = Json(R"({"ordered": false})");
  // `batch` holds bare pointers, so `owned` has to keep the documents alive until the insert
  // returns.
  std::vector<BsonPtr> owned;
  std::vector<const bson_t*> batch;
  // Runs from 4990 to 5009: ten ids already stored, then ten new ones.
  for (int i = kDocuments - 10; i < kDocuments + 10; ++i) {
    owned.push_back(Json(R"({"_id": )" + std::to_string(i) + "}"));
    batch.push_back(owned.back().get());
  }
  bson_t reply;
  bson_error_t error;
  // False although half of the batch goes in: one write error is enough. libmongoc fills `reply`
  // in either case, and the counts are read from there.
  EXPECT_FALSE(mongoc_collection_insert_many(users_.get(), batch.data(), batch.size(),
                                             unordered.get(), &reply, &error));
  bson_iter_t iter;
  bson_iter_t found;
  EXPECT_TRUE(bson_iter_init(&iter, &reply) &&
              bson_iter_find_descendant(&iter, "insertedCount", &found));
  EXPECT_EQ(bson_iter_as_int64(&found), 10);
  EXPECT_TRUE(bson_iter_init(&iter, &reply) && bson_iter_find(&iter, "writeErrors") &&
              BSON_ITER_HOLDS_ARRAY(&iter));
  DocView errors;
  ASSERT_TRUE(errors.Init(*bson_iter_value(&iter)));
  EXPECT_EQ(bson_count_keys(&errors.get()), 10u);
  // Comes last because `iter` reads from the bytes of `reply`.
  bson_destroy(&reply);
}

}  // namespace
}  // namespace mongotest::test
