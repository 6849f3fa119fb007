/*
 * Checks the BSON that AppendValue and EncodeDocument write, and the messages of their refusals.
 * Results are compared as canonical extended JSON, where the BSON type of a number is visible, so
 * an int32 stored as an int64 would fail a test. EncodeV and EncodeDoc start from a new document
 * and return either that JSON or the failure's text, which lets one table hold both outcomes.
 * StoredKey is also compared directly with StoredName, since the encoder takes its field names
 * from StoredKey.
 */
#include "x/kelvo/drv/mongodrv/encode.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/reflect/tags.h"
#include "tools/mongotest/bson/doc.h"
#include "x/kelvo/drv/mongodrv/detail/names.h"
#include "x/kelvo/drv/mongodrv/testkit/records.h"
#include "x/kelvo/testkit/fixture_records.h"

namespace kelvo::mongodrv {
namespace {

using testkit::Holder;
using testkit::Item;
using testkit::Place;

// libbson's canonical extended JSON, which names every number's BSON type.
std::string Canonical(const bson_t* doc) {
  // The JSON is allocated by libbson and has to be released with bson_free, hence the custom
  // deleter. The return statement copies it into a std::string before the deleter runs.
  std::unique_ptr<char, decltype(&bson_free)> json(bson_as_canonical_extended_json(doc, nullptr),
                                                   &bson_free);
  return json.get();
}

// {"v": value} as canonical JSON, or the failure.
std::string EncodeV(const Value& value) {
  // The "failure: " prefix keeps an error from being mistaken for JSON, and makes an unexpected
  // one readable in the test output.
  mongotest::BsonPtr doc = mongotest::NewDoc();
  if (Error err = AppendValue(doc.get(), "v", value)) return "failure: " + err.message();
  return Canonical(doc.get());
}

// Encodes the value as the document itself, so no "v" key wraps the expected JSON.
std::string EncodeDoc(const Value& value) {
  mongotest::BsonPtr doc = mongotest::NewDoc();
  if (Error err = EncodeDocument(value, doc.get())) return "failure: " + err.message();
  return Canonical(doc.get());
}

// Goes through the kinds with values at the edges of their ranges, where a wrong choice of BSON
// type or a lost bit would show.
TEST(AppendValue, StoresEveryKindExactly) {
  struct Case {
    const char* name;
    Value value;
    std::string want;  // the JSON of "v"
  };
  // The unsigned rows show both sides of the choice by width: uint32 2147483647 is the last to
  // stay a $numberInt, 4294967295 becomes a $numberLong, and a uint64 is a $numberLong even at 3.
  // The text with a NUL is built with an explicit length, as a plain literal would stop at the
  // NUL.
  const Case cases[] = {
      {"null", nullptr, "null"},
      {"bool", true, "true"},
      {"int8", std::int8_t{-128}, R"({ "$numberInt" : "-128" })"},
      {"int16", std::int16_t{-32768}, R"({ "$numberInt" : "-32768" })"},
      {"int32", std::int32_t{-7}, R"({ "$numberInt" : "-7" })"},
      {"int64", std::int64_t{7}, R"({ "$numberLong" : "7" })"},
      {"int64 low", std::numeric_limits<std::int64_t>::min(),
       R"({ "$numberLong" : "-9223372036854775808" })"},
      {"uint8", std::uint8_t{255}, R"({ "$numberInt" : "255" })"},
      {"uint16", std::uint16_t{65535}, R"({ "$numberInt" : "65535" })"},
      {"uint32 in int32 range", std::uint32_t{2147483647}, R"({ "$numberInt" : "2147483647" })"},
      {"uint32 above int32 range", std::uint32_t{4294967295},
       R"({ "$numberLong" : "4294967295" })"},
      {"uint64", std::uint64_t{3}, R"({ "$numberLong" : "3" })"},
      {"uint64 at int64 max", std::uint64_t{9223372036854775807},
       R"({ "$numberLong" : "9223372036854775807" })"},
      {"float", 1.5f, R"({ "$numberDouble" : "1.5" })"},
      {"double", -0.25, R"({ "$numberDouble" : "-0.25" })"},
      {"text", "h\xc3\xa9llo", "\"h\xc3\xa9llo\""},
      {"text holding NUL", std::string("a\0b", 3), R"("a\u0000b")"},
      {"sample", M{{"k", 1}}, R"({ "k" : { "$numberInt" : "1" } })"},
      {"list of samples", SampleList{{{"k", "x"}}, {}}, R"([ { "k" : "x" }, {  } ])"},
      {"list of values", ValueList{1, "x", nullptr, ValueList{}},
       R"([ { "$numberInt" : "1" }, "x", null, [  ] ])"},
      {"a record", Opaque::Of(Place{.City = "Oslo", .Zip = 150}),
       R"({ "city" : "Oslo", "zip" : { "$numberLong" : "150" } })"},
      {"a map with text keys", Opaque::Of(std::map<std::string, double>{{"a", 1}}),
       R"({ "a" : { "$numberDouble" : "1.0" } })"},
      {"a list of records", Opaque::Of(std::vector<Place>{{.City = "A"}}),
       R"([ { "city" : "A", "zip" : { "$numberLong" : "0" } } ])"},
      {"a reference to a record", Opaque::Of(std::make_shared<Place>(Place{.City = "B"})),
       R"({ "city" : "B", "zip" : { "$numberLong" : "0" } })"},
      {"a null reference", Opaque::Of(std::shared_ptr<Place>()), "null"},
  };
  for (const Case& c : cases) {
    // Wraps the expected JSON as the only entry "v", so a row wanting null is compared with { "v"
    // : null }.
    EXPECT_EQ(EncodeV(c.value), R"({ "v" : )" + c.want + " }") << c.name;
  }
}

// The expected text is one string, so the order of the fields is tested along with their names and
// types.
TEST(EncodeDocument, WritesARecordUnderItsStoredNamesInFieldOrder) {
  // Fills the fields with values that can be told apart. Wide is above the int32 range, so it must
  // come out as a $numberLong, and Extra holds a Value, which takes the encoder from a record back
  // into samples and lists. Score is expected as "points" and ID as "_id", names that lower-casing
  // alone would not give.
  Item item{.ID = "i1",
            .Name = "n",
            .Active = true,
            .Small = -1,
            .Count = 2,
            .Wide = 4000000000u,
            .Big = 5,
            .Ratio = 0.5f,
            .Score = 9.5,
            .Home = {.City = "Bergen", .Zip = 5003},
            .Tags = {"t1", "t2"},
            .Places = std::vector<Place>{{.City = "X", .Zip = 1}},
            .Marks = std::map<std::string, std::int32_t>{{"m", 3}},
            .Pair = {7, 8},
            .Extra = M{{"deep", ValueList{true}}}};
  EXPECT_EQ(EncodeDoc(Opaque::Of(item)),
            R"({ "_id" : "i1", "name" : "n", "active" : true, )"
            R"("small" : { "$numberInt" : "-1" }, "count" : { "$numberInt" : "2" }, )"
            R"("wide" : { "$numberLong" : "4000000000" }, "big" : { "$numberLong" : "5" }, )"
            R"("ratio" : { "$numberDouble" : "0.5" }, "points" : { "$numberDouble" : "9.5" }, )"
            R"("home" : { "city" : "Bergen", "zip" : { "$numberLong" : "5003" } }, )"
            R"("tags" : [ "t1", "t2" ], )"
            R"("places" : [ { "city" : "X", "zip" : { "$numberLong" : "1" } } ], )"
            R"("marks" : { "m" : { "$numberInt" : "3" } }, )"
            R"("pair" : [ { "$numberInt" : "7" }, { "$numberInt" : "8" } ], )"
            R"("extra" : { "deep" : [ true ] } })");
}

// StoredKey has its own lower-casing for short names, so it is compared with StoredName on the
// fields of four record types; a change to the rule in only one of the two places fails here.
TEST(EncodeDocument, StoresFieldsUnderTheNamesOfStoredName) {
  for (const auto* type : {&platform::reflect::TypeOf<Item>(), &platform::reflect::TypeOf<Place>(),
                           &platform::reflect::TypeOf<testkit::LongNames>(),
                           &platform::reflect::TypeOf<kelvo::testkit::User>()}) {
    for (const platform::reflect::FieldInfo& field : type->record->fields) {
      // The temporary StoredKey lives until the end of the whole expression, so the view from
      // get() is still valid during the comparison.
      EXPECT_EQ(detail::StoredKey(field).get(),
                platform::reflect::StoredName(field.name, field.tags))
          << field.name;
    }
  }
  // The first field name has 43 characters, more than the 32-byte buffer holds, so it takes the
  // path through the allocated string. The second is short and takes the buffer.
  EXPECT_EQ(
      EncodeDoc(Opaque::Of(testkit::LongNames{.AFieldNameMuchLongerThanThirtyTwoCharacters = 1})),
      R"({ "afieldnamemuchlongerthanthirtytwocharacters" : { "$numberInt" : "1" }, )"
      R"("short" : { "$numberInt" : "0" } })");
}

// An absent container must still appear in the document, as a null, and not be left out.
TEST(EncodeDocument, WritesAbsentListsAndMapsAsNullAndPresentEmptyOnesEmpty) {
  kelvo::testkit::User absent{.ID = "u", .Name = "n"};
  // Accounts was not set, so the list is absent and stored as null.
  EXPECT_EQ(EncodeDoc(Opaque::Of(absent)),
            R"({ "_id" : "u", "name" : "n", "description" : "", "accounts" : null })");
  // Here the list is present with one default account. It becomes an array of one document, and
  // the unset map inside that account is null in its turn.
  kelvo::testkit::User empty{
      .ID = "u", .Name = "n", .Accounts = std::vector<kelvo::testkit::UserAccount>{{}}};
  EXPECT_EQ(EncodeDoc(Opaque::Of(empty)), R"({ "_id" : "u", "name" : "n", "description" : "", )"
                                          R"("accounts" : [ { "kind" : "", "data" : null } ] })");
}

// Covers the values that have entries of their own, then some that have none and must be refused.
TEST(EncodeDocument, TakesWhatStandsForADocument) {
  struct Case {
    const char* name;
    Value value;
    std::string want;
  };
  // Lists appear as documents keyed "0" and "1", not as JSON arrays, because their elements are
  // written straight into the top document. A null reference is stored as null inside Holder but
  // refused when it is the document itself.
  const Case cases[] = {
      {"a sample", M{{"a", "b"}}, R"({ "a" : "b" })"},
      {"an empty sample", M{}, "{ }"},
      {"a reference to a record", Opaque::Of(std::make_shared<Place>(Place{.City = "C"})),
       R"({ "city" : "C", "zip" : { "$numberLong" : "0" } })"},
      {"a list, keyed by position", Opaque::Of(std::vector<Place>{{.City = "A"}, {.City = "B"}}),
       R"({ "0" : { "city" : "A", "zip" : { "$numberLong" : "0" } }, )"
       R"("1" : { "city" : "B", "zip" : { "$numberLong" : "0" } } })"},
      {"a list of values, keyed by position", ValueList{"x", 2},
       R"({ "0" : "x", "1" : { "$numberInt" : "2" } })"},
      {"a record holding a reference", Opaque::Of(Holder{std::make_shared<Place>()}),
       R"({ "where" : { "city" : "", "zip" : { "$numberLong" : "0" } } })"},
      {"a record holding a null reference", Opaque::Of(Holder{}), R"({ "where" : null })"},
      {"null", nullptr, "failure: BSON cannot hold null as a document"},
      {"a number", 3, "failure: BSON cannot hold int32 as a document"},
      {"a text", "x", "failure: BSON cannot hold text as a document"},
      {"a null reference", Opaque::Of(std::shared_ptr<Place>()),
       "failure: BSON cannot hold a null reference as a document"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeDoc(c.value), c.want) << c.name;
}

// What BSON cannot hold exactly is refused, naming the field.
TEST(EncodeDocument, RefusesWhatBsonCannotHold) {
  // One above the largest int64, the smallest uint64 that has to be refused.
  const std::uint64_t too_big = std::uint64_t{9223372036854775807} + 1;
  struct Case {
    const char* name;
    Value value;
    std::string want;
  };
  // The paths show how steps add up. In "a.1.b.1" the first 1 is the second sample of the list
  // under "a", and the last 1 is the second value of the list under "b". Bytes that cannot be
  // printed in a key appear escaped, as in "k\xfe". The map keyed by numbers and the pair sit
  // under a key of a sample, so their messages can name a field.
  const Case cases[] = {
      {"uint64 above int64", M{{"n", too_big}},
       R"(BSON cannot hold field "n": uint64 9223372036854775808 is above the int64 range)"},
      {"deep in samples and lists",
       M{{"a", SampleList{{}, {{"b", ValueList{1, std::numeric_limits<std::uint64_t>::max()}}}}}},
       R"(BSON cannot hold field "a.1.b.1": uint64 18446744073709551615 is above the int64 range)"},
      {"a record field", Opaque::Of(Item{.Big = too_big}),
       R"(BSON cannot hold field "big": uint64 9223372036854775808 is above the int64 range)"},
      {"text not UTF-8", M{{"name", "ab\xff"}},
       R"(BSON cannot hold field "name": its text is not valid UTF-8)"},
      {"a surrogate in text", M{{"name", "\xed\xa0\x80"}},
       R"(BSON cannot hold field "name": its text is not valid UTF-8)"},
      {"text in a record's map",
       Opaque::Of(
           kelvo::testkit::User{
               .Accounts =
                   std::vector<kelvo::testkit::UserAccount>{
                       {.Data = std::map<std::string, std::string>{{"email", "\xc3"}}}}}),
       R"(BSON cannot hold field "accounts.0.data.email": its text is not valid UTF-8)"},
      {"a key holding NUL", M{{"x", M{{std::string("a\0b", 3), 1}}}},
       R"(BSON cannot hold field "x.a\x00b": its key holds a NUL byte)"},
      {"a key not UTF-8", M{{"k\xfe", 1}},
       R"(BSON cannot hold field "k\xfe": its key is not valid UTF-8)"},
      {"a map key holding NUL", Opaque::Of(std::map<std::string, int>{{std::string("\0", 1), 1}}),
       R"(BSON cannot hold field "\x00": its key holds a NUL byte)"},
      {"a map keyed by numbers", M{{"m", Opaque::Of(std::map<int, int>{{1, 2}})}},
       R"(BSON cannot hold field "m": a map keyed by int32 has no BSON form)"},
      {"a value without a BSON form", M{{"p", Opaque::Of(std::pair<int, int>{1, 2})}},
       R"(BSON cannot hold field "p": a value of type std::pair<int, int> has no BSON form)"},
  };
  for (const Case& c : cases) {
    mongotest::BsonPtr doc = mongotest::NewDoc();
    // Compares the bare message, without the prefix that EncodeDoc adds. An encoding that wrongly
    // succeeded would not give the expected text. The document is dropped without a look, since
    // after a failure it may hold part of the value.
    EXPECT_EQ(EncodeDocument(c.value, doc.get()).message(), c.want) << c.name;
  }
}

// The view is given a length of 3, so that the key includes the NUL and the byte after it.
TEST(AppendValue, RefusesAKeyHoldingNul) {
  mongotest::BsonPtr doc = mongotest::NewDoc();
  EXPECT_EQ(AppendValue(doc.get(), std::string_view("v\0w", 3), 1).message(),
            R"(BSON cannot hold field "v\x00w": its key holds a NUL byte)");
  // The key is refused before anything is appended, so the document must still be empty.
  EXPECT_EQ(bson_count_keys(doc.get()), 0u);
}

}  // namespace
}  // namespace kelvo::mongodrv
