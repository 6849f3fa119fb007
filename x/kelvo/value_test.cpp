/*
 * Pins how a Value picks its kind, compares, copies, moves and prints. The tests build values
 * through the implicit constructors, then read them back with Is, If and Get or compare them
 * whole, so a changed conversion shows up as a wrong kind or an inequality.
 */
#include "x/kelvo/value.h"

#include <array>
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "x/kelvo/testkit/fixture_records.h"

namespace kelvo {
namespace {

using testkit::User;

TEST(Value, IntegersKeepWidthAndSignedness) {
  EXPECT_TRUE(Value(std::int8_t{1}).Is<std::int8_t>());
  EXPECT_TRUE(Value(std::int16_t{1}).Is<std::int16_t>());
  EXPECT_TRUE(Value(1).Is<std::int32_t>());
  // Expects a 64-bit long; where long has 32 bits, this value would be an int32.
  EXPECT_TRUE(Value(1L).Is<std::int64_t>());
  EXPECT_TRUE(Value(1LL).Is<std::int64_t>());  // long long is another type of the same width
  EXPECT_TRUE(Value(std::uint8_t{1}).Is<std::uint8_t>());
  EXPECT_TRUE(Value(std::uint16_t{1}).Is<std::uint16_t>());
  EXPECT_TRUE(Value(1U).Is<std::uint32_t>());
  EXPECT_TRUE(Value(1UL).Is<std::uint64_t>());
  EXPECT_TRUE(Value(1.0F).Is<float>());
  EXPECT_TRUE(Value(1.0).Is<double>());
  EXPECT_TRUE(Value(true).Is<bool>());
  EXPECT_TRUE(Value().IsNull());
  EXPECT_TRUE(Value(nullptr).IsNull());
  EXPECT_TRUE(Value("text").Is<std::string>());
  // Same number, different kinds: not equal.
  EXPECT_NE(Value(1), Value(1L));
  EXPECT_NE(Value(1), Value(1U));
  EXPECT_NE(Value(1.0F), Value(1.0));
}

TEST(Value, ListOfSamplesAndListOfMapsAreDifferentKinds) {
  // Both lists hold the same map; only the declared list type decides the kind. In the second, the
  // map is first wrapped in a Value.
  const Value samples = SampleList{M{{"a", 1}}};
  const Value values = ValueList{M{{"a", 1}}};
  EXPECT_TRUE(samples.Is<SampleList>());
  EXPECT_FALSE(samples.Is<ValueList>());
  EXPECT_TRUE(values.Is<ValueList>());
  EXPECT_FALSE(values.Is<SampleList>());
  EXPECT_NE(samples, values);
  EXPECT_TRUE(values.Get<ValueList>()[0].Is<M>());
}

TEST(Value, CopiesAreDeep) {
  Value original = M{{"inner", M{{"x", 1}}}};
  Value copy = original;
  // Replacing the original destroys its map, so the nested lookup below succeeds only if the copy
  // owns its own.
  original = 5;
  ASSERT_TRUE(copy.Is<M>());
  EXPECT_EQ(copy.Get<M>().at("inner"), Value(M{{"x", 1}}));
}

TEST(Value, OpaqueCarriesARecordUnchanged) {
  const User user{"id", "ann", "", std::nullopt};
  const Value v = Opaque::Of(user);
  ASSERT_TRUE(v.Is<Opaque>());
  const Opaque& o = v.Get<Opaque>();
  ASSERT_NE(o.As<User>(), nullptr);
  EXPECT_EQ(*o.As<User>(), user);
  EXPECT_EQ(o.As<std::string>(), nullptr);
  EXPECT_EQ(o.type().kind, platform::reflect::Kind::kRecord);
  // Each Of call makes its own payload, so equality here comes from User's == and not from a
  // shared pointer. The array further down is already unequal by type.
  EXPECT_EQ(v, Value(Opaque::Of(user)));
  EXPECT_NE(v, Value(Opaque::Of(User{"other", "ann", "", std::nullopt})));
  EXPECT_NE(v, Value(Opaque::Of(std::array<int, 2>{1, 2})));
}

TEST(Value, MovedFromSampleReadsAsEmpty) {
  Value from = M{{"a", 1}};
  const Value to = std::move(from);
  EXPECT_EQ(to, Value(M{{"a", 1}}));
  // The move empties the holder but leaves the kind as M, so Get does not throw and yields an
  // empty map. Copying that state must work too.
  EXPECT_TRUE(from.Get<M>().empty());  // NOLINT(bugprone-use-after-move): what is pinned here
  const Value copy = from;             // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(copy, Value(M{}));
  // A typed pointer selects the const char* constructor; a bare nullptr would select the null one
  // and miss this case.
  const char* null_text = nullptr;
  EXPECT_TRUE(Value(null_text).IsNull());
}

TEST(Value, GetOfAnotherKindThrows) {
  // The literal is stored as int32, and Get never widens it to int64.
  EXPECT_THROW((void)Value(1).Get<std::int64_t>(), std::bad_variant_access);
  EXPECT_EQ(Value(1).If<std::string>(), nullptr);
}

TEST(Value, DebugStringNamesKinds) {
  // Key "b" is inserted first but "a" prints first, because keys are sorted.
  EXPECT_EQ(DebugString(M{{"b", std::uint16_t{7}}, {"a", ValueList{1.5, nullptr}}}),
            R"({"a": values[double(1.5), null], "b": uint16(7)})");
  EXPECT_EQ(DebugString(SampleList{M{}}), "samples[{}]");
}

}  // namespace
}  // namespace kelvo
