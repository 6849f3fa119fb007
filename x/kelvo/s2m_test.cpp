// s2m and isZero, against the user records' shape and small records for the edge cases.
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "x/kelvo/query.h"
#include "x/kelvo/testkit/fixture_records.h"

namespace kelvo::testkit {

// No tags at all, so every field keeps its own name as the key and none is left out for being
// zero.
struct Untagged {
  std::int32_t Count = 0;
  std::string Text;
  std::optional<std::vector<UserAccount>> List;
};
// Reflection sees just the fields listed here; one added to the struct but not to this list would
// be missing from the sample. The empty parentheses are the list of base classes.
BOOST_DESCRIBE_STRUCT(Untagged, (), (Count, Text, List))

struct WithAny {
  // Two fields of the same type, so that any difference in the results comes from the tag on the
  // second.
  Value Any;
  Value OptionalAny;
};
BOOST_DESCRIBE_STRUCT(WithAny, (), (Any, OptionalAny))
PLATFORM_REFLECT_TAGS(WithAny, {"OptionalAny", {.kelvo = ",omitempty"}})

struct Inner {
  // Each field follows its own rule: A is renamed and left out when empty, B is always present,
  // and C is left out only when it holds null.
  std::string A;
  std::int32_t B = 0;
  Value C;
};
BOOST_DESCRIBE_STRUCT(Inner, (), (A, B, C))
PLATFORM_REFLECT_TAGS(Inner, {"A", {.kelvo = "a,omitempty"}})

struct Outer {
  // The same nested type with and without omitempty, which separates leaving out the whole record
  // from leaving out fields inside it.
  Inner Optional;
  Inner Plain;
};
BOOST_DESCRIBE_STRUCT(Outer, (), (Optional, Plain))
PLATFORM_REFLECT_TAGS(Outer, {"Optional", {.kelvo = ",omitempty"}})

struct SameKey {
  // Both fields map to "key", so their declaration order decides which value is left at the end.
  std::string First;
  std::string Second;
};
BOOST_DESCRIBE_STRUCT(SameKey, (), (First, Second))
PLATFORM_REFLECT_TAGS(SameKey, {"First", {.kelvo = "key"}}, {"Second", {.kelvo = "key,omitempty"}})

struct TagForms {
  // Each field carries a different spelling of the tag; only D has exactly "omitempty" in second
  // place.
  std::int32_t A = 0;
  std::int32_t B = 0;
  std::int32_t C = 0;
  std::int32_t D = 0;
  std::int32_t E = 0;
};
BOOST_DESCRIBE_STRUCT(TagForms, (), (A, B, C, D, E))
PLATFORM_REFLECT_TAGS(TagForms, {"A", {.kelvo = "omitempty"}}, {"B", {.kelvo = "b,,omitempty"}},
                      {"C", {.kelvo = ",omitempty "}}, {"D", {.kelvo = "d,omitempty,x"}},
                      {"E", {.kelvo = " E "}})

struct Maps {
  // Covers a map of records, a map whose keys are not text, and a field that is already a sample.
  std::map<std::string, UserAccount> ByKind;
  std::map<std::int32_t, std::string> ByNumber;
  M Sample;
};
BOOST_DESCRIBE_STRUCT(Maps, (), (ByKind, ByNumber, Sample))

struct Others {
  const User* Ref = nullptr;
  std::array<std::int32_t, 2> Fixed{};
  double Ratio = 0;
};
BOOST_DESCRIBE_STRUCT(Others, (), (Ref, Fixed, Ratio))

struct Lists {
  // Four element types that are not records, so each list converts only while it is empty.
  std::vector<std::int32_t> Numbers;
  std::vector<const User*> Refs;
  std::vector<M> Samples;
  ValueList Values;
};
BOOST_DESCRIBE_STRUCT(Lists, (), (Numbers, Refs, Samples, Values))

using Data = std::map<std::string, std::string>;

TEST(S2m, UserRecords) {
  struct Case {
    const char* name;
    M got;
    M want;
  };
  // The cases turn on absent against present but empty: an absent list or map is left out, while
  // an empty one stays as an empty SampleList or M. The rule also holds one level down, for Data
  // inside an account.
  const Case cases[] = {
      {"only a name", s2m(User{"", "ann", "", std::nullopt}), M{{"Name", "ann"}}},
      {"accounts present but empty", s2m(User{"", "ann", "", std::vector<UserAccount>{}}),
       M{{"Name", "ann"}, {"Accounts", SampleList{}}}},
      {"one e-mail account",
       s2m(User{"", "ann", "", std::vector<UserAccount>{{"email", Data{{"email", "a@b.c"}}}}}),
       M{{"Name", "ann"},
         {"Accounts", SampleList{M{{"Kind", "email"}, {"Data", M{{"email", "a@b.c"}}}}}}}},
      {"every field set", s2m(User{"id", "ann", "d", std::vector<UserAccount>{{"", Data{}}}}),
       M{{"ID", "id"},
         {"Name", "ann"},
         {"Description", "d"},
         {"Accounts", SampleList{M{{"Data", M{}}}}}}},
      {"empty account, data absent", s2m(UserAccount{"", std::nullopt}), M{}},
      {"empty account, data present but empty", s2m(UserAccount{"", Data{}}), M{{"Data", M{}}}},
      {"a zero user", s2m(User{}), M{}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(S2m, UntaggedFieldsArePutInWhenZero) {
  // An absent list without omitempty still gets an entry, as an empty SampleList, so absence is
  // not kept apart from emptiness here.
  EXPECT_EQ(s2m(Untagged{}), (M{{"Count", 0}, {"Text", ""}, {"List", SampleList{}}}));
  // The number must keep the field's own 32-bit type and not be widened.
  EXPECT_TRUE(s2m(Untagged{}).at("Count").Is<std::int32_t>());
}

TEST(S2m, FieldOfAnyKind) {
  struct Case {
    const char* name;
    WithAny record;
    M want;
  };
  // Being null and being zero are separate tests. With WithAny{0, 0}, Any stays as 0 and
  // OptionalAny goes, because its Value is judged by the 0 it holds. An empty M is present and so
  // not zero, which keeps it despite omitempty. Lists of records become SampleLists whether they
  // arrive as a ValueList of records or as one carried vector.
  const Case cases[] = {
      {"holding nothing is left out, optional or not", WithAny{}, M{}},
      {"zero and optional is left out", WithAny{0, 0}, M{{"Any", 0}}},
      {"non-zero and optional is put in", WithAny{nullptr, "x"}, M{{"OptionalAny", "x"}}},
      {"a sample gives a sample with its entries", WithAny{M{{"k", 1}}, M{}},
       M{{"Any", M{{"k", 1}}}, {"OptionalAny", M{}}}},
      {"a record gives its sample",
       WithAny{Opaque::Of(UserAccount{"email", std::nullopt}), nullptr},
       M{{"Any", M{{"Kind", "email"}}}}},
      {"a list of records gives a list of samples",
       WithAny{ValueList{Opaque::Of(UserAccount{"a", std::nullopt})},
               Opaque::Of(std::vector<UserAccount>{{"b", std::nullopt}})},
       M{{"Any", SampleList{M{{"Kind", "a"}}}}, {"OptionalAny", SampleList{M{{"Kind", "b"}}}}}},
      {"an empty list of samples stays an empty list", WithAny{SampleList{}, nullptr},
       M{{"Any", SampleList{}}}},
  };
  for (const Case& c : cases) EXPECT_EQ(s2m(c.record), c.want) << c.name;
}

TEST(S2m, NestedRecordsByTheirOwnTags) {
  // Optional and all zero: left out. Not optional: a nested sample by Inner's tags.
  EXPECT_EQ(s2m(Outer{}), (M{{"Plain", M{{"B", 0}}}}));
  // Optional loses C, which is null, and Plain loses A, which is empty, so each nested sample has
  // two entries out of three fields.
  const Outer outer{Inner{"x", 1, nullptr}, Inner{"", 2, "c"}};
  EXPECT_EQ(s2m(outer),
            (M{{"Optional", M{{"a", "x"}, {"B", 1}}}, {"Plain", M{{"B", 2}, {"C", "c"}}}}));
  // Inside a record, a field of any kind that holds 0 is not zero, so the record is not.
  EXPECT_EQ(s2m(Outer{Inner{"", 0, 0}, Inner{}}),
            (M{{"Optional", M{{"B", 0}, {"C", 0}}}, {"Plain", M{{"B", 0}}}}));
}

TEST(S2m, TagElementsAreReadByPosition) {
  // Traced from the tags: A's first element is a name, so its key is "omitempty"; B has the word
  // in third place and C has a trailing space, so both stay at zero. D alone is left out. Spaces
  // in a name are kept, as E's key shows.
  EXPECT_EQ(s2m(TagForms{}), (M{{"omitempty", 0}, {"b", 0}, {"C", 0}, {" E ", 0}}));
  // With no field zero, D appears under "d", and the extra third element of its tag changes
  // nothing.
  EXPECT_EQ(s2m(TagForms{1, 2, 3, 4, 5}),
            (M{{"omitempty", 1}, {"b", 2}, {"C", 3}, {"d", 4}, {" E ", 5}}));
}

TEST(S2m, LaterFieldWinsUnlessLeftOut) {
  // First is written under "key" and then overwritten by Second.
  EXPECT_EQ(s2m(SameKey{"first", "second"}), (M{{"key", "second"}}));
  // An empty Second is skipped before it is written, so it does not erase First's value.
  EXPECT_EQ(s2m(SameKey{"first", ""}), (M{{"key", "first"}}));
}

TEST(S2m, MapValuesAreKeptUnchanged) {
  // Its fields are all filled, so a conversion to a sample would be clearly different from the
  // carried record.
  const UserAccount account{"email", Data{{"email", "a@b.c"}}};
  const Maps maps{{{"email", account}}, {{7, "seven"}}, M{{"s", SampleList{}}}};
  const M sample = s2m(maps);
  ASSERT_TRUE(sample.at("ByKind").Is<M>());
  const Value& kept = sample.at("ByKind").Get<M>().at("email");
  // The record itself, not its sample.
  EXPECT_EQ(kept, Value(Opaque::Of(account)));
  // The key 7 becomes the text "7", since an M is keyed by text.
  EXPECT_EQ(sample.at("ByNumber"), Value(M{{"7", "seven"}}));
  EXPECT_EQ(sample.at("Sample"), Value(M{{"s", SampleList{}}}));
}

TEST(S2m, ReferencesAndOtherValuesAreCarriedAsTheyAre) {
  const User user{"id", "ann", "", std::nullopt};
  const M sample = s2m(Others{&user, {1, 2}, 0.5});
  // The reference itself, never the record it refers to.
  ASSERT_TRUE(sample.at("Ref").Is<Opaque>());
  // As yields a pointer to the carried value, which is itself a pointer, so the address of user is
  // found one level down.
  const User* const* ref = sample.at("Ref").Get<Opaque>().As<const User*>();
  ASSERT_TRUE(ref != nullptr);
  EXPECT_TRUE(*ref == &user);
  // A fixed-length array does not count as a list: its numbers are accepted and it is carried
  // whole.
  EXPECT_EQ(sample.at("Fixed"), Value(Opaque::Of(std::array<std::int32_t, 2>{1, 2})));
  EXPECT_EQ(sample.at("Ratio"), Value(0.5));
}

TEST(S2m, ListElementsMustBeRecords) {
  // The record check is made per element, so an empty list passes whatever its element type and
  // always gives a SampleList.
  EXPECT_EQ(s2m(Lists{}), (M{{"Numbers", SampleList{}},
                             {"Refs", SampleList{}},
                             {"Samples", SampleList{}},
                             {"Values", SampleList{}}}));
  const User user;
  // Each entry fills exactly one list with one element, so a throw can only come from that list.
  // Even an M is refused as an element, whether in a vector of M or in a ValueList: only records
  // convert.
  const Lists bad[] = {
      Lists{{1}, {}, {}, {}},
      Lists{{}, {&user}, {}, {}},
      Lists{{}, {}, {M{{"Name", "x"}}}, {}},
      Lists{{}, {}, {}, {Value("text")}},
      Lists{{}, {}, {}, {Value(M{})}},
  };
  for (const Lists& lists : bad) EXPECT_THROW((void)s2m(lists), UnconvertibleValue);
}

TEST(IsZero, ByTheValuesOwnType) {
  // NaN compares unequal to 0, so a field holding it survives omitempty.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const User user;
  struct Case {
    const char* name;
    bool got;
    bool want;
  };
  // Presence, not length, decides for lists and maps, so omitempty never drops a plain vector,
  // even an empty one. The same Value gives different answers by position: on its own, a Value of
  // 0 is zero, but as a field inside a record only null counts, so Inner{"", 0, 0} is not zero
  // while Inner{} is.
  const Case cases[] = {
      {"false", isZero(false), true},
      {"true", isZero(true), false},
      {"0", isZero(std::int64_t{0}), true},
      {"unsigned 0", isZero(std::uint8_t{0}), true},
      {"1", isZero(1), false},
      {"-0.0", isZero(-0.0), true},
      {"NaN", isZero(nan), false},
      {"empty text", isZero(std::string()), true},
      {"text", isZero(std::string("x")), false},
      {"absent list", isZero(std::optional<std::vector<int>>()), true},
      {"present empty list", isZero(std::optional<std::vector<int>>(std::vector<int>{})), false},
      {"a plain vector is always present", isZero(std::vector<int>{}), false},
      {"absent map", isZero(std::optional<Data>()), true},
      {"present empty map", isZero(std::optional<Data>(Data{})), false},
      {"null reference", isZero(static_cast<const User*>(nullptr)), true},
      {"reference", isZero(&user), false},
      {"fixed array of zeros", isZero(std::array<int, 3>{}), true},
      {"fixed array with one element set", isZero(std::array<int, 3>{0, 0, 1}), false},
      {"zero record", isZero(User{}), true},
      {"record with accounts present", isZero(User{"", "", "", std::vector<UserAccount>{}}), false},
      {"record with a Value holding 0", isZero(Inner{"", 0, 0}), false},
      {"record with a Value holding nothing", isZero(Inner{}), true},
      {"Value null", isZero(Value()), true},
      {"Value 0", isZero(Value(0)), true},
      {"Value empty sample", isZero(Value(M{})), false},
      {"Value zero record", isZero(Value(Opaque::Of(User{}))), true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(S2m, NotARecordThrows) {
  const int number = 3;
  // Calling through RefOf gets past the Record constraint of the template overload, so the
  // run-time check is reached.
  EXPECT_THROW((void)s2m(platform::reflect::RefOf(number)), UnconvertibleValue);
  const User user;
  const User* ref = &user;
  // The pointer is not followed to its record: s2m refuses it even though user would convert.
  EXPECT_THROW((void)s2m(platform::reflect::RefOf(ref)), UnconvertibleValue);
}

}  // namespace kelvo::testkit
