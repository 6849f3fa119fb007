/*
 * Tests the depth limit from both sides, with documents just within it and just beyond. The inputs
 * are raw bytes, so that very deep and damaged documents go through the same helper as those built
 * from JSON.
 */
#include "tools/mongotest/bson/depth.h"

#include <gtest/gtest.h>

#include <vector>

#include "tools/mongotest/bson/doc.h"
#include "tools/mongotest/bson/test_json.h"
#include "tools/mongotest/bson/test_nested.h"

namespace mongotest {
namespace {

// bson_init_static checks only the outer length and final zero byte, so damage further inside
// still reaches NestedDeeperThan.
bool Deeper(const std::vector<uint8_t>& bytes, std::size_t levels, EmptyLevels empty) {
  bson_t doc;
  if (!bson_init_static(&doc, bytes.data(), bytes.size())) throw std::invalid_argument("bytes");
  return NestedDeeperThan(doc, levels, empty);
}

// Copies the bytes, so the result outlives a temporary document.
std::vector<uint8_t> BytesOf(const bson_t& doc) {
  const uint8_t* data = bson_get_data(&doc);
  return {data, data + doc.len};
}

// Siblings do not add up, only the longest branch counts: {"a": 1, "b": {"c": [{"d": 1}]}} has
// four levels, namely the document, b, c and the array's element.
TEST(NestedDeeperThan, CountsEveryLevelOfDocumentsAndArrays) {
  const struct {
    const char* what;
    std::vector<uint8_t> doc;
    std::size_t levels;
    bool deeper;
  } cases[] = {
      {"a flat document is one level", NestedDocument(1), 1, false},
      {"every document has a level", NestedDocument(1), 0, true},
      {"100 levels are within 100", NestedDocument(100), 100, false},
      {"101 levels are not", NestedDocument(101), 100, true},
      {"200 levels are within 200", NestedDocument(200), 200, false},
      {"201 levels are not", NestedDocument(201), 200, true},
      {"arrays are levels", NestedDocument(201, true), 200, true},
      {"10,000 levels, without a deep stack", NestedDocument(10'000), 200, true},
      {"a wide document is shallow", BytesOf(*Json(R"({"a": {"b": 1}, "c": {"d": [1, 2]}})")), 3,
       false},
      {"the deepest branch counts", BytesOf(*Json(R"({"a": 1, "b": {"c": [{"d": 1}]}})")), 3, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Deeper(c.doc, c.levels, EmptyLevels::kCount), c.deeper) << c.what;
  }
}

TEST(NestedDeeperThan, EmptyDocumentsAreNoLevelWhenSkipped) {
  const BsonPtr doc = Json(R"({"a": {"b": {}}, "c": []})");
  // Three levels with b counted; without the empty b and c, two.
  EXPECT_TRUE(Deeper(BytesOf(*doc), 2, EmptyLevels::kCount));
  EXPECT_FALSE(Deeper(BytesOf(*doc), 2, EmptyLevels::kSkip));
  EXPECT_TRUE(Deeper(BytesOf(*doc), 1, EmptyLevels::kSkip));
}

TEST(NestedDeeperThan, LooksIntoTheScopeOfCodeWithScope) {
  const std::vector<uint8_t> deep = NestedDocument(300);
  bson_t scope;
  ASSERT_TRUE(bson_init_static(&scope, deep.data(), deep.size()));
  const BsonPtr doc = NewDoc();
  bson_append_code_with_scope(doc.get(), "f", 1, "return 1;", &scope);
  // The outer document adds one to the scope's 300, which makes 301 levels.
  EXPECT_TRUE(Deeper(BytesOf(*doc), 200, EmptyLevels::kCount));
  EXPECT_FALSE(Deeper(BytesOf(*doc), 301, EmptyLevels::kCount));
}

TEST(NestedDeeperThan, StopsQuietlyAtMalformedBytes) {
  std::vector<uint8_t> broken = NestedDocument(300);
  broken[7 * 8 + 3] = 0x7f;  // an inner length far beyond the bytes
  // The walk cannot enter the damaged level and ends short of 200, whereas a limit of 5 is
  // exceeded before it gets there.
  EXPECT_FALSE(Deeper(broken, 200, EmptyLevels::kCount));
  EXPECT_TRUE(Deeper(broken, 5, EmptyLevels::kCount));
}

}  // namespace
}  // namespace mongotest
