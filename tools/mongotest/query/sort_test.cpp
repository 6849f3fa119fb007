/*
 * Tests sorting from JSON text to the resulting order. Docs builds the shared documents, Sorted
 * parses the sort document and applies it, and Ids reduces the outcome to a list of numbers that
 * is easy to compare. The ids follow insertion order, which makes the handling of ties visible.
 */
#include "tools/mongotest/query/sort.h"

#include <gtest/gtest.h>

#include "tools/mongotest/bson/test_json.h"

namespace mongotest {
namespace {

// The "id" fields of `docs`, in order.
std::vector<int32_t> Ids(const std::vector<SharedDoc>& docs) {
  std::vector<int32_t> ids;
  for (const SharedDoc& doc : docs) {
    bson_iter_t iter;
    // -1 marks a document without an id, so the list keeps one entry per document.
    ids.push_back(FindKey(*doc, "id", iter) ? bson_iter_int32(&iter) : -1);
  }
  return ids;
}

std::vector<SharedDoc> Docs(std::initializer_list<const char*> texts) {
  std::vector<SharedDoc> docs;
  for (const char* text : texts) docs.push_back(ShareDoc(Json(text)));
  return docs;
}

// Takes `docs` by value because SortDocuments reorders in place; a test can sort the same input
// several times.
std::vector<int32_t> Sorted(std::vector<SharedDoc> docs, const char* spec) {
  std::vector<SortKey> keys;
  const BsonPtr spec_doc = Json(spec);
  EXPECT_FALSE(ParseSort(*spec_doc, keys));
  SortDocuments(docs, keys);
  return Ids(docs);
}

TEST(SortDocuments, OrdersBySeveralKeysBothWays) {
  const auto docs =
      Docs({R"({"id": 1, "name": "b", "age": 30})", R"({"id": 2, "name": "a", "age": 30})",
            R"({"id": 3, "name": "c", "age": 20})", R"({"id": 4, "name": "a", "age": 40})"});
  // Age 20 puts 3 first, the two aged 30 go by name (2 with "a", 1 with "b"), and 4 with age 40 is
  // last.
  EXPECT_EQ(Sorted(docs, R"({"age": 1, "name": 1})"), (std::vector<int32_t>{3, 2, 1, 4}));
  EXPECT_EQ(Sorted(docs, R"({"age": -1, "name": 1})"), (std::vector<int32_t>{4, 2, 1, 3}));
  EXPECT_EQ(Sorted(docs, R"({"name": -1, "age": -1})"), (std::vector<int32_t>{3, 1, 4, 2}));
}

TEST(SortDocuments, MixedTypesFollowBsonOrderAndTiesKeepInsertionOrder) {
  const auto docs = Docs({R"({"id": 1, "v": "text"})", R"({"id": 2, "v": 5})", R"({"id": 3})",
                          R"({"id": 4, "v": null})", R"({"id": 5, "v": 2.5})",
                          R"({"id": 6, "v": {"x": 1}})", R"({"id": 7, "v": true})"});
  // missing and null are equal and keep their order; then numbers, text, objects, bools
  EXPECT_EQ(Sorted(docs, R"({"v": 1})"), (std::vector<int32_t>{3, 4, 5, 2, 1, 6, 7}));
  // Not the exact reverse of the ascending order: 3 and 4 tie, so they stay in insertion order at
  // the end.
  EXPECT_EQ(Sorted(docs, R"({"v": -1})"), (std::vector<int32_t>{7, 6, 1, 2, 5, 3, 4}));
}

TEST(SortDocuments, ArraysSortByTheirSmallestOrLargestElement) {
  const auto docs =
      Docs({R"({"id": 1, "v": [5, 1]})", R"({"id": 2, "v": 3})", R"({"id": 3, "v": [2, 4]})"});
  // Both directions give the same ids. Ascending compares the smallest elements 1, 2 and 3;
  // descending compares the largest, 5, 4 and 3.
  EXPECT_EQ(Sorted(docs, R"({"v": 1})"), (std::vector<int32_t>{1, 3, 2}));
  EXPECT_EQ(Sorted(docs, R"({"v": -1})"), (std::vector<int32_t>{1, 3, 2}));
}

TEST(SortDocuments, DottedKeys) {
  const auto docs = Docs({R"({"id": 1, "a": {"b": 2}})", R"({"id": 2, "a": {"b": 1}})"});
  EXPECT_EQ(Sorted(docs, R"({"a.b": 1})"), (std::vector<int32_t>{2, 1}));
}

TEST(ParseSort, RefusesDirectionsOtherThanOneAndMinusOne) {
  // 0 and 2 are numbers of the wrong value, while "up" is refused for its type.
  for (const char* spec : {R"({"a": 0})", R"({"a": 2})", R"({"a": "up"})"}) {
    std::vector<SortKey> keys;
    const BsonPtr doc = Json(spec);
    EXPECT_TRUE(ParseSort(*doc, keys)) << spec;
  }
}

}  // namespace
}  // namespace mongotest
