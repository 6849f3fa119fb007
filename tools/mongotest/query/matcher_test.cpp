/*
 * Checks filter parsing and matching against tables of JSON text. In the first test each row takes
 * the same path: both texts become BSON, Filter::Parse builds a Filter from one, and Matches gives
 * a verdict on the other that has to equal the row's expectation. The second test hands Parse
 * filters that it has to turn down, and compares the error code and the whole message. Parsing and
 * matching are separate steps, so a bad filter shows up as a returned error and not as a document
 * that fails to match.
 */
#include "tools/mongotest/query/matcher.h"

#include <gtest/gtest.h>

#include "tools/mongotest/bson/test_json.h"

namespace mongotest {
namespace {

// One row of the table. `rule` only labels a failure, so rows can be added or moved without
// touching the test; `matches` is the verdict expected for `doc`.
struct Case {
  const char* rule;
  const char* filter;
  const char* doc;
  bool matches;
};

// Neighbouring rows often differ in one detail, so that a failure points at one rule. For null on
// the path a.b, ResolvePath finds the value 1 in {"a": [{"b": 1}, {"c": 1}]} and also reports a
// missing branch, and a match is expected; with [{"b": 1}] alone nothing is missing, and none is.
// In the `$and` over accounts, the first element supplies the kind and the second the email: the
// two conditions need not hold in the same element.
const Case kCases[] = {
    {"empty filter matches all", "{}", R"({"a": 1})", true},
    {"scalar equality", R"({"name": "admin"})", R"({"name": "admin"})", true},
    {"scalar inequality", R"({"name": "admin"})", R"({"name": "Admin"})", false},
    {"int32 equals int64", R"({"n": {"$numberInt": "7"}})", R"({"n": {"$numberLong": "7"}})", true},
    {"int32 equals double", R"({"n": {"$numberInt": "7"}})", R"({"n": 7.0})", true},
    {"int64 against fraction", R"({"n": {"$numberLong": "7"}})", R"({"n": 7.5})", false},
    {"number never equals text", R"({"n": 7})", R"({"n": "7"})", false},
    {"null matches missing", R"({"x": null})", R"({"a": 1})", true},
    {"null matches null", R"({"x": null})", R"({"x": null})", true},
    {"null does not match a value", R"({"x": null})", R"({"x": 0})", false},
    {"missing never equals a value", R"({"x": 1})", R"({"a": 1})", false},
    {"dotted path into a document", R"({"a.b.c": 1})", R"({"a": {"b": {"c": 1}}})", true},
    {"dotted path, other value", R"({"a.b.c": 1})", R"({"a": {"b": {"c": 2}}})", false},
    {"dotted path through an array", R"({"accounts.kind": "email"})",
     R"({"accounts": [{"kind": "phone"}, {"kind": "email"}]})", true},
    {"dotted path through an array, no element", R"({"accounts.kind": "email"})",
     R"({"accounts": [{"kind": "phone"}]})", false},
    {"deep path through an array", R"({"accounts.data.email": "x@y"})",
     R"({"accounts": [{"data": {"email": "x@y"}}]})", true},
    {"dotted path with an index", R"({"a.1": 5})", R"({"a": [4, 5]})", true},
    {"dotted path through a scalar", R"({"a.b": 1})", R"({"a": 1})", false},
    {"dotted null through a scalar", R"({"a.b": null})", R"({"a": 1})", true},
    {"dotted null, element lacks field", R"({"a.b": null})", R"({"a": [{"b": 1}, {"c": 1}]})",
     true},
    {"dotted null, all elements have it", R"({"a.b": null})", R"({"a": [{"b": 1}]})", false},
    {"array equals a scalar element", R"({"tags": "red"})", R"({"tags": ["blue", "red"]})", true},
    {"array lacks the scalar", R"({"tags": "red"})", R"({"tags": ["blue"]})", false},
    {"array equals a whole array", R"({"tags": ["blue", "red"]})", R"({"tags": ["blue", "red"]})",
     true},
    {"array order matters", R"({"tags": ["red", "blue"]})", R"({"tags": ["blue", "red"]})", false},
    {"embedded document equality is exact", R"({"a": {"b": 1}})", R"({"a": {"b": 1, "c": 2}})",
     false},
    {"embedded document equality", R"({"a": {"b": 1, "c": 2}})", R"({"a": {"b": 1, "c": 2}})",
     true},
    {"implicit and, both", R"({"a": 1, "b": 2})", R"({"a": 1, "b": 2})", true},
    {"implicit and, one", R"({"a": 1, "b": 2})", R"({"a": 1, "b": 3})", false},
    {"$and all", R"({"$and": [{"a": 1}, {"b": 2}]})", R"({"a": 1, "b": 2})", true},
    {"$and one fails", R"({"$and": [{"a": 1}, {"b": 2}]})", R"({"a": 1})", false},
    {"$or first", R"({"$or": [{"name": "admin"}, {"name": "user1"}]})", R"({"name": "admin"})",
     true},
    {"$or second", R"({"$or": [{"name": "admin"}, {"name": "user1"}]})", R"({"name": "user1"})",
     true},
    {"$or none", R"({"$or": [{"name": "admin"}, {"name": "user1"}]})", R"({"name": "user2"})",
     false},
    {"$and of dotted paths over one array",
     R"({"$and": [{"accounts.kind": "email"}, {"accounts.data.email": "e"}]})",
     R"({"accounts": [{"kind": "email"}, {"kind": "x", "data": {"email": "e"}}]})", true},
    {"$or nested in $and", R"({"$and": [{"$or": [{"a": 1}, {"a": 2}]}, {"b": 1}]})",
     R"({"a": 2, "b": 1})", true},
    {"$nor", R"({"$nor": [{"a": 1}]})", R"({"a": 2})", true},
    {"$ne", R"({"a": {"$ne": 1}})", R"({"a": 2})", true},
    {"$gt same type", R"({"a": {"$gt": 1}})", R"({"a": 1.5})", true},
    {"$gt other type", R"({"a": {"$gt": 1}})", R"({"a": "2"})", false},
    {"$lte", R"({"a": {"$lte": 1}})", R"({"a": 1})", true},
    {"$in", R"({"a": {"$in": [3, 4]}})", R"({"a": [1, 4]})", true},
    {"$nin", R"({"a": {"$nin": [3, 4]}})", R"({"a": 5})", true},
    {"$exists true", R"({"a.b": {"$exists": true}})", R"({"a": {"b": null}})", true},
    {"$exists false", R"({"a.b": {"$exists": false}})", R"({"a": {}})", true},
};

TEST(Filter, MatchesAsMongoDB) {
  for (const Case& c : kCases) {
    // Both documents live until the end of the iteration, so the row holds whether Filter copies
    // the values of its source or only views them.
    const BsonPtr filter_doc = Json(c.filter);
    const BsonPtr doc = Json(c.doc);
    Filter filter;
    const CommandError err = Filter::Parse(*filter_doc, filter);
    // Ends the whole test at the first filter that does not parse, because a verdict from it would
    // mean nothing. A wrong verdict on the next line is only recorded, and the remaining rows
    // still run.
    ASSERT_FALSE(err) << c.rule << ": " << err.message;
    EXPECT_EQ(filter.Matches(*doc), c.matches) << c.rule << ": " << c.filter << " on " << c.doc;
  }
}

// An empty array and a non-array share one message for the logical operators, while a wrong entry
// inside the array has its own. An unknown operator is worded differently at the top level and
// below a field.
TEST(Filter, RefusesWhatMongoDBRefuses) {
  const struct {
    const char* filter;
    const char* message;
  } cases[] = {
      {R"({"$and": []})", "$and/$or/$nor must be a nonempty array"},
      {R"({"$or": {"a": 1}})", "$and/$or/$nor must be a nonempty array"},
      {R"({"$or": [1]})", "$or argument's entries must be objects"},
      {R"({"$where": "x"})", "unknown top level operator: $where"},
      {R"({"a": {"$regexx": 1}})", "unknown operator: $regexx"},
      {R"({"a": {"$in": 1}})", "$in needs an array"},
  };
  for (const auto& c : cases) {
    const BsonPtr filter_doc = Json(c.filter);
    Filter filter;
    const CommandError err = Filter::Parse(*filter_doc, filter);
    // Failures are recorded without stopping, so one run reports every row that differs.
    EXPECT_EQ(err.code, 2) << c.filter;
    EXPECT_EQ(err.message, c.message) << c.filter;
  }
}

}  // namespace
}  // namespace mongotest
