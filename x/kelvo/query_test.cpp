/*
 * Drives kelvo::Query from its public calls down to a RecordingDriver, checking which arguments
 * compile, what samples each kind of argument becomes, and how results come back. Most tests build
 * a chain with Find, run List through the Listed helper, and compare the samples the driver
 * recorded. The fixture's query and the tests share one driver, so expected results are set on it
 * before the call and recorded calls are read after it. Decode failures come back from the
 * terminal operations, while unconvertible values throw out of Find itself; in both cases the
 * driver must have recorded nothing.
 */
#include "x/kelvo/query.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "x/kelvo/testkit/fixture_records.h"
#include "x/kelvo/testkit/recording_driver.h"

namespace kelvo {
namespace {

using testkit::RecordingDriver;
using testkit::User;
using testkit::UserAccount;

// What Find accepts, decided by the type where the type can tell.
template <class... Ts>
concept CanFind = requires(const Query& q, const Ts&... samples) {
  // Only Find's constraint is tested here: its return type is fixed, so its body is not
  // instantiated by this check.
  q.Find(samples...);
};
// Arrays are bound by reference, so char[3] is tested as an array and not as a decayed pointer.
static_assert(CanFind<> && CanFind<M> && CanFind<std::map<std::string, Value>> &&
              CanFind<std::string> && CanFind<std::string_view> && CanFind<const char*> &&
              CanFind<char[3]> && CanFind<User> && CanFind<Value> && CanFind<M, std::string, User>);
// A std::nullptr_t is turned away by name in detail::Text. The last case shows that one bad
// argument rejects the whole call, even beside a good one.
static_assert(!CanFind<User*> && !CanFind<const User*> && !CanFind<int> && !CanFind<double> &&
              !CanFind<std::nullptr_t> && !CanFind<std::vector<User>> && !CanFind<SampleList> &&
              !CanFind<std::map<int, Value>> && !CanFind<M, int>);

class FindTest : public ::testing::Test {
 protected:
  // The samples that the driver receives from the chain's List.
  std::vector<M> Listed(const SecondStage& s) {
    // The element type only has to satisfy List; with no rows set on the driver, nothing is
    // appended to it.
    std::vector<User> users;
    EXPECT_FALSE(s.List(users));
    // Reads the newest call, so a test may call this helper repeatedly on the same driver.
    return driver_->calls.back().qp.Samples;
  }

  // Must stay declared before q_: members are initialised in declaration order, and q_ copies this
  // pointer.
  std::shared_ptr<RecordingDriver> driver_ = std::make_shared<RecordingDriver>();
  Query q_{driver_};
};

TEST_F(FindTest, NoSamplesGivesAnEmptyListAndNoOtherParameters) {
  std::vector<User> users;
  ASSERT_FALSE(q_.Find().List(users));
  // Comparing the whole QueryParam also proves that Sort is empty and that Max and Skip are 0.
  EXPECT_EQ(driver_->calls.back().qp, QueryParam{});
}

TEST_F(FindTest, AMapIsTheSampleAsItIs) {
  const M sample{{"Name", "ann"}, {"Age", std::uint8_t{30}}, {"Tags", SampleList{M{{"a", 1}}}}};
  EXPECT_EQ(Listed(q_.Find(sample)), std::vector<M>{sample});
  const std::map<std::string, Value> plain{{"Name", "ann"}};
  EXPECT_EQ(Listed(q_.Find(plain)), (std::vector<M>{M{{"Name", "ann"}}}));
}

TEST_F(FindTest, TextsAreDecodedAsJsonObjects) {
  struct Case {
    const char* text;
    M want;
  };
  // A JSON null inside an object stays as an entry, whereas s2m drops a null Value field. The
  // "big" case cannot be held exactly by a double: 18446744073709551615 rounds to 2^64, and the
  // expected literal rounds the same way.
  const Case cases[] = {
      // Nested object holding an array of whole numbers: a map, a ValueList of doubles.
      {R"({"Accounts": {"Ids": [1, 2]}})", M{{"Accounts", M{{"Ids", ValueList{1.0, 2.0}}}}}},
      {"null", M{}},
      {" \n {\"Name\" : \"ann\"}\t ", M{{"Name", "ann"}}},
      {R"({"a": 1, "a": 2})", M{{"a", 2.0}}},  // the later member wins
      {R"({"t": true, "f": false, "n": null, "s": "x", "big": 18446744073709551615, "neg": -3})",
       M{{"t", true},
         {"f", false},
         {"n", nullptr},
         {"s", "x"},
         {"big", 18446744073709551615.0},
         {"neg", -3.0}}},
      // Arrays of objects stay lists of values, never lists of samples.
      {R"({"l": [{"k": "v"}, []]})", M{{"l", ValueList{M{{"k", "v"}}, ValueList{}}}}},
      {"{}", M{}},
      // Zeros with exponents past the range of a double are still zero.
      {R"({"z": 0e400, "n": -0.0e99999})", M{{"z", 0.0}, {"n", 0.0}}},
  };
  for (const Case& c : cases) {
    const std::vector<M> samples = Listed(q_.Find(std::string_view(c.text)));
    // Even "null" and "{}" must give one empty sample, which is not the same as no sample. The
    // assertion also guards the index below.
    ASSERT_EQ(samples.size(), 1U) << c.text;
    EXPECT_EQ(samples[0], c.want) << c.text;
  }
}

TEST_F(FindTest, ATextThatIsNotAnObjectNeverReachesTheDriver) {
  // Covers blank text, valid JSON of the wrong kind, an unclosed object, a second value after a
  // complete object, and single quotes.
  const char* const texts[] = {"",     "   ", "[1, 2]",        "\"Name\"", "3",
                               "true", "{",   "{\"a\": 1} {}", "{'a': 1}"};
  for (const char* text : texts) {
    // The good sample in front does not rescue the chain: one undecodable text fails all of it.
    const SecondStage s = q_.Find(M{{"Name", "ann"}}, std::string(text));
    std::vector<User> users;
    const Error listed = s.List(users);
    EXPECT_TRUE(listed) << "List with " << text;
    // The stored failure is not used up by List, so Delete returns an equal one. Count returns a
    // number instead of an Error and signals the same failure with -1.
    EXPECT_EQ(s.Delete(), listed) << "Delete with " << text;
    EXPECT_EQ(s.Count(), -1) << "Count with " << text;
    EXPECT_TRUE(users.empty());
  }
  EXPECT_TRUE(driver_->calls.empty());
}

TEST_F(FindTest, SeveralSamplesKeepTheirOrder) {
  const User user{"", "bob", "", std::nullopt};
  const std::vector<M> samples =
      Listed(q_.Find(M{{"Name", "ann"}}, R"({"Name": "cy"})", user, Value(M{{"Name", "dee"}})));
  // The third sample holds Name alone because the record's empty ID and Description and its absent
  // Accounts are left out.
  EXPECT_EQ(samples, (std::vector<M>{M{{"Name", "ann"}}, M{{"Name", "cy"}}, M{{"Name", "bob"}},
                                     M{{"Name", "dee"}}}));
}

TEST_F(FindTest, ARecordIsConvertedByS2m) {
  const User user{"", "ann", "", std::vector<UserAccount>{}};
  // The first check ties Find to s2m; the second spells out the result, so a mistake shared by
  // both sides would still show.
  EXPECT_EQ(Listed(q_.Find(user)), std::vector<M>{s2m(user)});
  EXPECT_EQ(Listed(q_.Find(user)),
            (std::vector<M>{M{{"Name", "ann"}, {"Accounts", SampleList{}}}}));
}

TEST_F(FindTest, AValueIsSortedByTheKindItHolds) {
  // The map keeps its integer 1, while the 2 decoded from text becomes the double 2.0.
  const std::vector<M> samples = Listed(q_.Find(Value(M{{"a", 1}}), Value(R"({"b": 2})"),
                                                Value(Opaque::Of(User{"", "ann", "", {}}))));
  EXPECT_EQ(samples, (std::vector<M>{M{{"a", 1}}, M{{"b", 2.0}}, M{{"Name", "ann"}}}));
}

TEST_F(FindTest, AValueThatIsNoSampleTextOrRecordThrowsAndMakesNoBuilder) {
  // One value for each kind Find must refuse at run time: a number, null, both list kinds, a
  // fixed-length array and a pointer. A ValueList is refused even when its element is a sample.
  const Value bad[] = {Value(5),
                       Value(),
                       Value(SampleList{}),
                       Value(ValueList{M{}}),
                       Value(Opaque::Of(std::array<int, 2>{})),
                       Value(Opaque::Of(static_cast<const User*>(nullptr)))};
  for (const Value& v : bad) {
    // The valid first sample is collected before the bad one throws, so the exception leaves Find
    // before a Builder is made.
    EXPECT_THROW((void)q_.Find(M{}, v), UnconvertibleValue) << DebugString(v);
  }
  EXPECT_TRUE(driver_->calls.empty());
}

TEST_F(FindTest, InsertPassesTheValuesInOrderAndTheResultBack) {
  driver_->result = Error("E11000 duplicate key");
  const User user{"1", "ann", "", std::nullopt};
  const std::vector<User> users{user, user};
  // One argument per way of becoming a Value: record, list, pointer, map, text and number.
  EXPECT_EQ(q_.Insert(user, users, &user, M{{"a", 1}}, "text", 7), Error("E11000 duplicate key"));

  ASSERT_EQ(driver_->calls.size(), 1U);
  const std::vector<Value>& got = driver_->calls[0].values;
  ASSERT_EQ(got.size(), 6U);
  ASSERT_TRUE(got[0].Is<Opaque>());
  EXPECT_EQ(*got[0].Get<Opaque>().As<User>(), user);
  // A list of records stays one value; the driver expands it.
  ASSERT_TRUE(got[1].Is<Opaque>());
  EXPECT_EQ(got[1].Get<Opaque>().type().kind, platform::reflect::Kind::kList);
  EXPECT_EQ(*got[1].Get<Opaque>().As<std::vector<User>>(), users);
  // A reference is carried as the reference.
  const auto* pointer = got[2].Is<Opaque>() ? got[2].Get<Opaque>().As<const User*>() : nullptr;
  // The result points at the stored pointer, hence the extra dereference below. Since user is
  // const, the type carried is const User*, and As has to be asked for exactly that.
  ASSERT_NE(pointer, nullptr);
  EXPECT_TRUE(*pointer == &user);
  EXPECT_EQ(got[3], Value(M{{"a", 1}}));
  EXPECT_EQ(got[4], Value("text"));
  EXPECT_EQ(got[5], Value(7));

  driver_->result = Error();
  // With no arguments the array inside Insert still holds its padding null Value, but the span has
  // length 0, so the driver must see no values.
  EXPECT_FALSE(q_.Insert());
  EXPECT_TRUE(driver_->calls.back().values.empty());
}

TEST_F(FindTest, SchemaPassesTheValueAndTheResultBack) {
  driver_->result = ErrNotImplemented;
  EXPECT_EQ(q_.Schema(M{{"a", true}}), ErrNotImplemented);
  ASSERT_EQ(driver_->calls.size(), 1U);
  EXPECT_EQ(driver_->calls[0].op, "Schema");
  // The driver records the single object as a list of one value.
  EXPECT_EQ(driver_->calls[0].values, std::vector<Value>{Value(M{{"a", true}})});
  EXPECT_EQ(ErrNotImplemented.message(), "Not implemented");
}

// The driver lives on the stack, so the query must not delete it. Declaring it before q makes it
// outlive q.
TEST(QueryDriver, ANonOwningQueryUsesTheCallersDriver) {
  RecordingDriver driver;
  driver.count = 3;
  const Query q(driver);
  EXPECT_EQ(q.Find().Count(), 3);
  EXPECT_EQ(driver.calls.size(), 1U);
}

}  // namespace
}  // namespace kelvo
