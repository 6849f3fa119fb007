/*
 * Checks the BSON order with a table of value pairs written as extended JSON. Each pair is parsed
 * into two small documents and compared in both directions, so a row also proves that swapping the
 * arguments flips the sign.
 */
#include "tools/mongotest/query/compare.h"

#include <gtest/gtest.h>

#include "tools/mongotest/bson/test_json.h"

namespace mongotest {
namespace {

// Both texts are pasted into a document as they are, so a string value needs its own JSON quotes,
// as in "abc" with the quotes included.
struct Case {
  const char* a;  // the value of {"v": ...} in extended JSON
  const char* b;
  int expected;  // sign of CompareValues(a, b)
};

// CompareValues promises only a sign, so results are reduced to -1, 0 or 1 before the check; -7
// gives 0 - 1 = -1.
int Sign(int x) { return (x > 0) - (x < 0); }

TEST(CompareValues, FollowsBsonOrder) {
  // In the type section each row starts with the type that ended the row before, so the rows form
  // a chain from MinKey to MaxKey. A new type belongs between its two neighbours.
  const Case cases[] = {
      // numbers by value across widths
      {R"({"$numberInt": "1"})", R"({"$numberLong": "1"})", 0},
      {R"({"$numberInt": "1"})", R"({"$numberDouble": "1.0"})", 0},
      {R"({"$numberLong": "2"})", R"({"$numberDouble": "1.5"})", 1},
      {R"({"$numberLong": "9007199254740993"})", R"({"$numberDouble": "9007199254740992"})", 1},
      {R"({"$numberDouble": "NaN"})", R"({"$numberInt": "-1000"})", -1},
      {R"({"$numberDecimal": "2.5"})", R"({"$numberInt": "2"})", 1},
      // the order of types
      {R"({"$minKey": 1})", "null", -1},
      {"null", R"({"$numberInt": "-5"})", -1},
      {R"({"$numberInt": "99"})", R"("a")", -1},
      {R"("zzz")", R"({"x": 1})", -1},
      {R"({"x": 1})", "[1]", -1},
      {"[1]", R"({"$binary": {"base64": "AA==", "subType": "00"}})", -1},
      {R"({"$binary": {"base64": "AA==", "subType": "00"}})",
       R"({"$oid": "000000000000000000000000"})", -1},
      {R"({"$oid": "ffffffffffffffffffffffff"})", "false", -1},
      {"true", R"({"$date": {"$numberLong": "0"}})", -1},
      {R"({"$date": {"$numberLong": "0"}})", R"({"$timestamp": {"t": 1, "i": 1}})", -1},
      {R"({"$timestamp": {"t": 1, "i": 1}})",
       R"({"$regularExpression": {"pattern": "a", "options": ""}})", -1},
      {R"({"$regularExpression": {"pattern": "a", "options": ""}})", R"({"$maxKey": 1})", -1},
      // within a type
      {R"("abc")", R"("abd")", -1},
      {R"("ab")", R"("abc")", -1},
      {R"("B")", R"("a")", -1},  // binary, not case-folded
      {"false", "true", -1},
      {R"({"$date": {"$numberLong": "-1"}})", R"({"$date": {"$numberLong": "1"}})", -1},
      {R"({"a": 1})", R"({"a": 1, "b": 1})", -1},
      {R"({"a": 2})", R"({"b": 1})", -1},   // field name before value
      {R"({"a": "x"})", R"({"a": 5})", 1},  // type rank before field name
      {R"({"a": {"$numberInt": "1"}})", R"({"a": {"$numberDouble": "1.0"}})", 0},
      {"[1, 2]", "[1, 3]", -1},
      {"[1, 2]", "[1]", 1},
      {R"({"$binary": {"base64": "AAA=", "subType": "00"}})",
       R"({"$binary": {"base64": "AA==", "subType": "05"}})", 1},
  };
  for (const Case& c : cases) {
    // The compared values are views, so both documents are kept in locals until the two checks are
    // done.
    const BsonPtr a = Json(std::string(R"({"v": )") + c.a + "}");
    const BsonPtr b = Json(std::string(R"({"v": )") + c.b + "}");
    // The message prints both texts, since the rows have no names and a failed check does not stop
    // the loop.
    EXPECT_EQ(Sign(CompareValues(ValueOf(*a), ValueOf(*b))), c.expected) << c.a << " vs " << c.b;
    EXPECT_EQ(Sign(CompareValues(ValueOf(*b), ValueOf(*a))), -c.expected) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace mongotest
