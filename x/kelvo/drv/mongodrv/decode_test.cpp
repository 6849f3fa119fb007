/*
 * Exercises DecodeDocument with documents written as JSON text and turned into BSON by the
 * mongotest helpers. Successful cases compare whole records, so a field filled by mistake shows up
 * as well as one left out. Failing cases compare the complete message, which fixes the dotted path
 * and the wording of both types. One test goes through the encoder and back, and another damages
 * single bytes of a good document, since JSON text can't express malformed BSON.
 */
#include "x/kelvo/drv/mongodrv/decode.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/mongotest/bson/test_json.h"
#include "x/kelvo/drv/mongodrv/encode.h"
#include "x/kelvo/drv/mongodrv/testkit/records.h"
#include "x/kelvo/testkit/fixture_records.h"

namespace kelvo::mongodrv {
namespace {

using kelvo::testkit::User;
using kelvo::testkit::UserAccount;
using platform::reflect::RefOf;
using testkit::Item;
using testkit::Place;

// The document is a temporary that lives until the call has returned and is then freed. Whatever
// lands in out must therefore own its text, not point into the document.
template <class T>
Error Decode(const std::string& json, T& out) {
  return DecodeDocument(mongotest::Json(json).get(), RefOf(out));
}

TEST(DecodeDocument, ReadsFieldsByStoredName) {
  Item item;
  // The $numberInt and $numberLong wrappers fix the stored width. Small whole numbers without a
  // wrapper are stored as int32, as the messages expected further down show.
  ASSERT_FALSE(Decode(R"({"_id": "i1", "name": "n", "active": true,
      "small": {"$numberInt": "-3"}, "count": {"$numberLong": "40"},
      "wide": {"$numberLong": "4000000000"}, "big": {"$numberLong": "9223372036854775807"},
      "ratio": 0.5, "points": {"$numberInt": "9"},
      "home": {"city": "Bergen", "zip": 5003}, "tags": ["a", "b"],
      "places": [{"city": "X"}, {"zip": 2}], "marks": {"m": 3, "n": 4}, "pair": [7, 8],
      "extra": {"k": [1, "two", null, {"$numberLong": "3"}, 1.5, false]}})",
                      item));
  // "_id" fills ID and "points" fills Score, which takes an explicit stored name, while the other
  // keys are the lowercase field names. The list in Extra spells out int32 and int64 because a
  // Value keeps the width that was stored.
  const Item want{
      .ID = "i1",
      .Name = "n",
      .Active = true,
      .Small = -3,
      .Count = 40,
      .Wide = 4000000000u,
      .Big = 9223372036854775807u,
      .Ratio = 0.5f,
      .Score = 9,
      .Home = {.City = "Bergen", .Zip = 5003},
      .Tags = {"a", "b"},
      .Places = std::vector<Place>{{.City = "X"}, {.Zip = 2}},
      .Marks = std::map<std::string, std::int32_t>{{"m", 3}, {"n", 4}},
      .Pair = {7, 8},
      .Extra = M{{"k", ValueList{std::int32_t{1}, "two", nullptr, std::int64_t{3}, 1.5, false}}}};
  EXPECT_EQ(item, want);
}

TEST(DecodeDocument, LeavesMissingAndNullListsAndMapsAbsent) {
  struct Case {
    const char* name;
    std::string json;
    User want;
  };
  // Absent and empty are different results here: an optional without a value doesn't equal one
  // that holds an empty vector or map.
  const Case cases[] = {
      {"missing", R"({"_id": "u", "name": "n"})", {.ID = "u", .Name = "n"}},
      {"null", R"({"name": "n", "accounts": null})", {.Name = "n"}},
      {"an empty array: present and empty",
       R"({"accounts": []})",
       {.Accounts = std::vector<UserAccount>{}}},
      {"an account with null data and one with empty data",
       R"({"accounts": [{"kind": "k", "data": null}, {"data": {}}]})",
       {.Accounts = std::vector<UserAccount>{{.Kind = "k"},
                                             {.Data = std::map<std::string, std::string>{}}}}},
  };
  for (const Case& c : cases) {
    // A new User for each case, since fields that the document lacks keep what they held and would
    // carry over from the case before.
    User user;
    Error err = Decode(c.json, user);
    EXPECT_FALSE(err) << c.name << ": " << err.message();
    EXPECT_EQ(user, c.want) << c.name;
  }
}

TEST(DecodeDocument, IgnoresEntriesTheRecordLacks) {
  User user;
  // "id" doesn't reach ID, which is stored as "_id", and "Name" differs in case from the stored
  // name, so both are passed over like "other". The account's "extra" shows the same one level
  // down.
  ASSERT_FALSE(Decode(R"({"id": "x", "Name": "caps", "other": [1], "name": "n",
                          "accounts": [{"kind": "k", "extra": 1}]})",
                      user));
  EXPECT_EQ(user, (User{.Name = "n", .Accounts = std::vector<UserAccount>{{.Kind = "k"}}}));
}

// Numbers convert when their value is kept; everything else must be of the field's type.
TEST(DecodeDocument, NamesTheFieldAndBothTypesOfAMismatch) {
  struct Case {
    std::string json;
    std::string want;
  };
  // Several numbers sit just past a limit: 2147483648 is one more than the largest int32, and
  // 9007199254740993 is 2^53 + 1, the first whole number that a double can't hold. The nested
  // cases check that the path is built from field names and array indices, as in "places.1.city".
  const Case cases[] = {
      {R"({"_id": {"$oid": "0123456789abcdef01234567"}})",
       R"(cannot decode field "_id": stored objectId, the record holds text)"},
      {R"({"name": 5})", R"(cannot decode field "name": stored int32, the record holds text)"},
      {R"({"active": 1})", R"(cannot decode field "active": stored int32, the record holds bool)"},
      {R"({"count": "7"})",
       R"(cannot decode field "count": stored string, the record holds int32)"},
      {R"({"count": {"$numberLong": "2147483648"}})",
       R"(cannot decode field "count": stored int64 2147483648 does not fit in int32)"},
      {R"({"small": 200})",
       R"(cannot decode field "small": stored int32 200 does not fit in int8)"},
      {R"({"count": 1.5})",
       R"(cannot decode field "count": stored double 1.5 does not fit in int32)"},
      {R"({"wide": -1})", R"(cannot decode field "wide": stored int32 -1 does not fit in uint32)"},
      {R"({"points": "x"})",
       R"(cannot decode field "points": stored string, the record holds double)"},
      {R"({"points": {"$numberLong": "9007199254740993"}})",
       R"(cannot decode field "points": stored int64 9007199254740993 does not fit in double)"},
      {R"({"home": "x"})", R"(cannot decode field "home": stored string, the record holds record )"
                           R"(kelvo::mongodrv::testkit::Place)"},
      {R"({"home": {"zip": "x"}})",
       R"(cannot decode field "home.zip": stored string, the record holds int64)"},
      {R"({"tags": {"a": "b"}})",
       R"(cannot decode field "tags": stored document, the record holds list)"},
      {R"({"tags": ["a", 2]})",
       R"(cannot decode field "tags.1": stored int32, the record holds text)"},
      {R"({"places": [{"city": "X"}, {"city": true}]})",
       R"(cannot decode field "places.1.city": stored bool, the record holds text)"},
      {R"({"marks": [1]})", R"(cannot decode field "marks": stored array, the record holds map)"},
      {R"({"marks": {"m": "x"}})",
       R"(cannot decode field "marks.m": stored string, the record holds int32)"},
      {R"({"pair": [1, 2, 3]})",
       R"(cannot decode field "pair": the stored array is longer than the record's 2)"},
      {R"({"extra": {"when": {"$date": "2020-01-01T00:00:00Z"}}})",
       R"(cannot decode field "extra.when": stored date, the record holds Value)"},
  };
  for (const Case& c : cases) {
    // Started afresh because a failed decode leaves a partly filled record behind.
    Item item;
    EXPECT_EQ(Decode(c.json, item).message(), c.want) << c.json;
  }
}

TEST(DecodeDocument, ConvertsNumbersThatKeepTheirValue) {
  Item item;
  // 9007199254740992 is 2^53, one below the number refused in the mismatch test, and converts
  // exactly. The whole doubles 12.0 and 3.0 go into a signed and an unsigned field, so both
  // integer paths are covered.
  ASSERT_FALSE(Decode(R"({"count": 12.0, "big": 3.0, "wide": {"$numberLong": "7"},
                          "points": {"$numberLong": "9007199254740992"}, "ratio": 2})",
                      item));
  EXPECT_EQ(item.Count, 12);
  EXPECT_EQ(item.Big, 3u);
  EXPECT_EQ(item.Wide, 7u);
  EXPECT_EQ(item.Score, 9007199254740992.0);
  EXPECT_EQ(item.Ratio, 2.0f);
}

// What the encoder writes, the decoder reads back as it was.
TEST(DecodeDocument, ReadsBackWhatWasEncoded) {
  // The three accounts carry filled, absent and present but empty data. The last two must come
  // back distinct, which needs the encoder and the decoder to agree on how absence is stored.
  const User user{.ID = "u1",
                  .Name = "n",
                  .Description = "",
                  .Accounts = std::vector<UserAccount>{
                      {.Kind = "email",
                       .Data = std::map<std::string, std::string>{{"email", "a@b"}, {"pwd", "h"}}},
                      {.Kind = "none"},
                      {.Kind = "empty", .Data = std::map<std::string, std::string>{}}}};
  mongotest::BsonPtr doc = mongotest::NewDoc();
  ASSERT_FALSE(EncodeDocument(Opaque::Of(user), doc.get()));
  User back;
  ASSERT_FALSE(DecodeDocument(doc.get(), RefOf(back)));
  EXPECT_EQ(back, user);
}

// Bytes that stop being BSON part-way through are not read as the end of the document.
TEST(DecodeDocument, RefusesADocumentThatIsNotWellFormedAtAnyDepth) {
  // Each text to be damaged occurs once in these bytes, so a plain search finds the right place.
  const mongotest::BsonPtr good =
      mongotest::Json(R"({"name": "n", "home": {"city": "xyz"}, "tags": ["abc"], "count": 1})");
  const auto* data = bson_get_data(good.get());
  const std::string bytes(reinterpret_cast<const char*>(data), good->len);
  // A text's length prefix sits right before it; make it reach past its document.
  const auto corrupt_length_of = [&](const std::string& text) {
    std::string out = bytes;
    // The prefix is a little-endian int32 that counts the closing zero byte, so both texts have 4
    // there. Changing its lowest byte makes it 60, far more than the small nested container has
    // left.
    out[out.find(text) - 4] = 60;
    return out;
  };
  std::string bad_type = bytes;
  // An entry begins with its type byte, directly followed by the key, so this is the type of
  // "count". The entries before it are intact and are decoded before the failure.
  bad_type[bytes.find("count") - 1] = 0x77;  // no BSON type
  struct Case {
    const char* name;
    std::string bytes;
    std::string want;
  };
  const Case cases[] = {
      {"in a nested record", corrupt_length_of("xyz"),
       R"(cannot decode field "home": the stored value is not well-formed)"},
      {"in a list", corrupt_length_of("abc"),
       R"(cannot decode field "tags": the stored value is not well-formed)"},
      {"at the top", bad_type, "cannot decode a document that is not well-formed"},
  };
  for (const Case& c : cases) {
    bson_t doc;
    // Succeeds on the damaged bytes because the document's overall length is unchanged and the
    // entries aren't examined here. The bytes are not copied, so c.bytes has to stay alive as long
    // as doc is used.
    ASSERT_TRUE(bson_init_static(&doc, reinterpret_cast<const std::uint8_t*>(c.bytes.data()),
                                 c.bytes.size()))
        << c.name;
    Item item;
    EXPECT_EQ(DecodeDocument(&doc, RefOf(item)).message(), c.want) << c.name;
    // The same bytes once more as a Value, which runs through loops of its own with their own
    // CutShort checks. The kind is compared, but the wording is left open.
    Value value;
    const Error as_value = DecodeDocument(&doc, RefOf(value));
    EXPECT_EQ(as_value.kind(), platform::ErrorKind::kDecoding) << c.name;
    EXPECT_NE(as_value.message(), "") << c.name;
  }
}

// An M is filled as a map with text keys, while a Value takes its own branch in DecodeDocument.
// Comparing the two results keeps both paths in step.
TEST(DecodeDocument, FillsASampleOrAValue) {
  const mongotest::BsonPtr doc = mongotest::Json(R"({"a": {"b": [1]}, "c": "d"})");
  M sample;
  ASSERT_FALSE(DecodeDocument(doc.get(), RefOf(sample)));
  EXPECT_EQ(sample, (M{{"a", M{{"b", ValueList{1}}}}, {"c", "d"}}));
  Value value;
  ASSERT_FALSE(DecodeDocument(doc.get(), RefOf(value)));
  EXPECT_EQ(value, Value(sample));
  // A text has no place for a document's entries, so the target type itself is refused, with a
  // message that names no field.
  std::string text;
  EXPECT_EQ(DecodeDocument(doc.get(), RefOf(text)).message(),
            "a document cannot be decoded into text");
}

}  // namespace
}  // namespace kelvo::mongodrv
