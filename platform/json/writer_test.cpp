/*
 * Compares the output of AppendIndented byte for byte with expected strings for records,
 * containers and scalars, and checks how it fails. The fixture structs are listed with
 * BOOST_DESCRIBE_STRUCT, so their member names are the JSON keys that the expected strings spell
 * out. Tests of successful output go through Write, which starts from an empty string and turns an
 * error into a test failure. The failure test calls AppendIndented itself, with a buffer that
 * already holds text.
 */
#include "platform/json/writer.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <gtest/gtest.h>

namespace fixture {

// The map is optional so that the tests can tell an absent one (null) from one that ends up
// without members ({}).
struct Account {
  std::string Kind{};
  std::optional<std::map<std::string, std::string>> Data{};
  friend bool operator==(const Account&, const Account&) = default;
};
// The names listed here appear as keys in the expected texts, in this order; renaming or
// reordering members changes those texts.
BOOST_DESCRIBE_STRUCT(Account, (), (Kind, Data))

struct Person {
  std::string ID{};
  std::string Name{};
  std::string Description{};
  std::optional<std::vector<Account>> Accounts{};
  friend bool operator==(const Person&, const Person&) = default;
};
BOOST_DESCRIBE_STRUCT(Person, (), (ID, Name, Description, Accounts))

struct Scalars {
  bool On = false;
  // Streams treat std::int8_t as a character, so this field shows that a small integer still comes
  // out as digits.
  std::int8_t Small = 0;
  std::int64_t Signed = 0;
  std::uint64_t Unsigned = 0;
  float Single = 0;
  double Double = 0;
  friend bool operator==(const Scalars&, const Scalars&) = default;
};
BOOST_DESCRIBE_STRUCT(Scalars, (), (On, Small, Signed, Unsigned, Single, Double))

struct Empty {
  friend bool operator==(const Empty&, const Empty&) = default;
};
// Described with no members at all, which gives a record that is written {}.
BOOST_DESCRIBE_STRUCT(Empty, (), ())

struct Holder {
  std::vector<int> Plain{};
  std::array<int, 2> Fixed{};
  std::map<std::string, int> Counts{};
  // Its iteration order is unspecified, so the expected text can hold only if the writer sorts the
  // keys.
  std::unordered_map<std::string, int> Unordered{};
  std::map<int, std::string> ByNumber{};
  std::shared_ptr<Empty> Pointer{};
  Empty Nothing{};
  friend bool operator==(const Holder&, const Holder&) = default;
};
BOOST_DESCRIBE_STRUCT(Holder, (), (Plain, Fixed, Counts, Unordered, ByNumber, Pointer, Nothing))

struct Secretive {
  // Named like the omitted key, to show that a record field is dropped just as a map entry is.
  std::string pwd{};
  std::map<std::string, std::map<std::string, std::string>> Nested{};
  friend bool operator==(const Secretive&, const Secretive&) = default;
};
BOOST_DESCRIBE_STRUCT(Secretive, (), (pwd, Nested))

struct Opaque {
  // A std::pair stands for the types that reflection gives no access to; one such field makes the
  // whole record fail.
  std::pair<int, int> Pair{};
  friend bool operator==(const Opaque&, const Opaque&) = default;
};
BOOST_DESCRIBE_STRUCT(Opaque, (), (Pair))

struct Measure {
  std::string Name{};
  double Value = 0;
  friend bool operator==(const Measure&, const Measure&) = default;
};
BOOST_DESCRIBE_STRUCT(Measure, (), (Name, Value))

}  // namespace fixture

namespace platform::json {
namespace {

using fixture::Account;
using fixture::Person;

constexpr std::string_view kPwd[] = {"pwd"};
// The span in this layout points at kPwd, which has static storage and so outlives each use of the
// layout.
const Layout kSpaces{.prefix = " ", .indent = " ", .omit_keys = kPwd};

// Reports a failure without ending the test. The returned string is then empty, because a failed
// call restores the buffer it was given.
template <class T>
std::string Write(const T& value, const Layout& layout = kSpaces) {
  std::string out{};
  const Error err = AppendIndented(out, value, layout);
  EXPECT_FALSE(err) << err.message();
  return out;
}

// Covers the full nesting of users, accounts and data. The pwd entry is left out, so "email"
// becomes the last member and must have no comma after it.
TEST(AppendIndentedTest, WorkedExampleByteForByte) {
  const std::optional<std::vector<Person>> users = std::vector<Person>{{
      .ID = "0b9d6c1e-1c43-4a5e-9f6b-3d2f1a0e8c7d",
      .Name = "user1",
      .Description = "user account",
      .Accounts = std::vector<Account>{{
          .Kind = "email",
          .Data = std::map<std::string, std::string>{{"email", "user1@example.com"},
                                                     {"pwd", "$argon2id$v=19$..."}},
      }},
  }};
  // With one space of prefix and one of indent, a line at level n starts with n + 1 spaces: the
  // user's brace at level 1 has two, "ID" at level 2 has three, and "email" at level 5 has six.
  // The first bracket has none, since the prefix belongs to line starts and the text begins with
  // the value.
  const std::string expected =
      "[\n"
      "  {\n"
      "   \"ID\": \"0b9d6c1e-1c43-4a5e-9f6b-3d2f1a0e8c7d\",\n"
      "   \"Name\": \"user1\",\n"
      "   \"Description\": \"user account\",\n"
      "   \"Accounts\": [\n"
      "    {\n"
      "     \"Kind\": \"email\",\n"
      "     \"Data\": {\n"
      "      \"email\": \"user1@example.com\"\n"
      "     }\n"
      "    }\n"
      "   ]\n"
      "  }\n"
      " ]";
  EXPECT_EQ(Write(users), expected);
}

// One listing and its exact text; `name` is printed when the comparison fails.
struct LayoutCase {
  std::string name{};
  std::optional<std::vector<Person>> users{};
  std::string expected{};
};

TEST(AppendIndentedTest, UserListings) {
  using Data = std::map<std::string, std::string>;
  // Pairs of cases separate null from an empty container, both for the list of users and for the
  // accounts. Data that holds nothing but pwd becomes {}, not null. In the byte-order case "Zeta"
  // precedes "alpha" because 'Z' is 0x5A and 'a' is 0x61, and the key that starts with byte 0xC3
  // follows the ASCII ones. In the last case the byte 0xFF is not valid UTF-8 and comes out as the
  // replacement character's escape.
  const std::vector<LayoutCase> cases = {
      {"no users at all", std::nullopt, "null"},
      {"a present, empty list", std::vector<Person>{}, "[]"},
      {"a user without accounts", std::vector<Person>{{.ID = "i", .Name = "n"}},
       "[\n  {\n   \"ID\": \"i\",\n   \"Name\": \"n\",\n   \"Description\": \"\",\n"
       "   \"Accounts\": null\n  }\n ]"},
      {"accounts present but empty",
       std::vector<Person>{{.ID = "i", .Accounts = std::vector<Account>{}}},
       "[\n  {\n   \"ID\": \"i\",\n   \"Name\": \"\",\n   \"Description\": \"\",\n"
       "   \"Accounts\": []\n  }\n ]"},
      {"an account whose only entry is pwd, and one without data",
       std::vector<Person>{{.ID = "i",
                            .Accounts =
                                std::vector<Account>{
                                    {.Kind = "email", .Data = Data{{"pwd", "hash"}}},
                                    {.Kind = "none"},
                                }}},
       "[\n  {\n   \"ID\": \"i\",\n   \"Name\": \"\",\n   \"Description\": \"\",\n"
       "   \"Accounts\": [\n"
       "    {\n     \"Kind\": \"email\",\n     \"Data\": {}\n    },\n"
       "    {\n     \"Kind\": \"none\",\n     \"Data\": null\n    }\n"
       "   ]\n  }\n ]"},
      {"several data keys in byte order, pwd left out",
       std::vector<Person>{{.ID = "i",
                            .Accounts = std::vector<Account>{{
                                .Kind = "k",
                                .Data = Data{{"zeta", "1"},
                                             {"pwd", "2"},
                                             {"Zeta", "3"},
                                             {"\xc3\xa9t\xc3\xa9", "4"},
                                             {"alpha", "5"}},
                            }}}},
       "[\n  {\n   \"ID\": \"i\",\n   \"Name\": \"\",\n   \"Description\": \"\",\n"
       "   \"Accounts\": [\n    {\n     \"Kind\": \"k\",\n     \"Data\": {\n"
       "      \"Zeta\": \"3\",\n      \"alpha\": \"5\",\n      \"zeta\": \"1\",\n"
       "      \"\xc3\xa9t\xc3\xa9\": \"4\"\n     }\n    }\n   ]\n  }\n ]"},
      {"two users in their order", std::vector<Person>{{.ID = "b"}, {.ID = "a"}},
       "[\n  {\n   \"ID\": \"b\",\n   \"Name\": \"\",\n   \"Description\": \"\",\n"
       "   \"Accounts\": null\n  },\n  {\n   \"ID\": \"a\",\n   \"Name\": \"\",\n"
       "   \"Description\": \"\",\n   \"Accounts\": null\n  }\n ]"},
      {"escaped name", std::vector<Person>{{.Name = "<b>&\xe2\x80\xa8\xff"}},
       "[\n  {\n   \"ID\": \"\",\n   \"Name\": \"\\u003cb\\u003e\\u0026\\u2028\\ufffd\",\n"
       "   \"Description\": \"\",\n   \"Accounts\": null\n  }\n ]"},
  };
  for (const LayoutCase& c : cases) EXPECT_EQ(Write(c.users), c.expected) << c.name;
}

TEST(AppendIndentedTest, PrefixAndIndentAreTheCallers) {
  // The second inner list is empty, so it stays [] on its line at level 1, while the numbers of
  // the first stand at level 2, behind the prefix and two tabs.
  const std::vector<std::vector<int>> nested = {{1, 2}, {}};
  EXPECT_EQ(Write(nested, Layout{.prefix = ">", .indent = "\t"}),
            "[\n>\t[\n>\t\t1,\n>\t\t2\n>\t],\n>\t[]\n>]");
  // Without prefix and indent the line breaks remain; the layout has no compact form.
  EXPECT_EQ(Write(nested, Layout{}), "[\n[\n1,\n2\n],\n[]\n]");
}

TEST(AppendIndentedTest, Scalars) {
  // The integers are the extremes of their types, which a detour through double or a wrong
  // signedness would change. Single and Double must both read 0.1, although 0.1F and 0.1 are
  // different numbers once widened.
  const fixture::Scalars values{.On = true,
                                .Small = -8,
                                .Signed = std::numeric_limits<std::int64_t>::min(),
                                .Unsigned = std::numeric_limits<std::uint64_t>::max(),
                                .Single = 0.1F,
                                .Double = 0.1};
  EXPECT_EQ(Write(values, Layout{}),
            "{\n\"On\": true,\n\"Small\": -8,\n\"Signed\": -9223372036854775808,\n"
            "\"Unsigned\": 18446744073709551615,\n\"Single\": 0.1,\n\"Double\": 0.1\n}");
}

TEST(AppendIndentedTest, FloatingPointForms) {
  // The values sit on both sides of the two limits: 1e20 is written out in digits and 1e21 takes
  // an exponent; 0.000001 stays fixed and 1e-7 does not. 1e-7 also loses the zero that to_chars
  // puts into its exponent, while 1.25e-10 keeps both digits. Negative zero keeps its sign.
  const std::vector<std::pair<double, std::string>> cases = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {123456789, "123456789"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {0.000001, "0.000001"},
      {1e-7, "1e-7"},
      {1.25e-10, "1.25e-10"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& [value, text] : cases) {
    const fixture::Measure m{.Name = "x", .Value = value};
    EXPECT_EQ(Write(m, Layout{}), "{\n\"Name\": \"x\",\n\"Value\": " + text + "\n}") << text;
  }
}

TEST(AppendIndentedTest, ContainersPointersAndEmptyRecords) {
  fixture::Holder holder;
  holder.Plain = {};
  holder.Fixed = {7, 8};
  holder.Counts = {{"b", 2}, {"a", 1}};
  // Upper case sorts before lower case in byte order, so "B" must come first.
  holder.Unordered = {{"y", 2}, {"x", 1}, {"B", 0}, {"z", 3}};
  // The map's own order is -1, 9, 10. As text the order is "-1", "10", "9", because '-' is 0x2D,
  // '1' is 0x31 and '9' is 0x39.
  holder.ByNumber = {{10, "ten"}, {9, "nine"}, {-1, "minus"}};
  EXPECT_EQ(Write(holder, Layout{.indent = " "}),
            "{\n \"Plain\": [],\n \"Fixed\": [\n  7,\n  8\n ],\n"
            " \"Counts\": {\n  \"a\": 1,\n  \"b\": 2\n },\n"
            " \"Unordered\": {\n  \"B\": 0,\n  \"x\": 1,\n  \"y\": 2,\n  \"z\": 3\n },\n"
            " \"ByNumber\": {\n  \"-1\": \"minus\",\n  \"10\": \"ten\",\n  \"9\": \"nine\"\n },\n"
            " \"Pointer\": null,\n \"Nothing\": {}\n}");
  // Clears the fields set above, so the null pointer is the one thing that changes in the next
  // text.
  holder = {};
  holder.Pointer = std::make_shared<fixture::Empty>();
  const std::string text = Write(holder, Layout{});
  // The comma in the searched text ties {} to Pointer: another member, Nothing, follows it.
  EXPECT_NE(text.find("\"Pointer\": {},"), std::string::npos) << text;
}

// The key occurs as a record field, as a key of the outer map and as a key of the inner maps.
// Dropping the outer entry drops its whole inner map, and "only" is left with no member, so it is
// written {}.
TEST(AppendIndentedTest, OmittedKeysAtEveryLevel) {
  const fixture::Secretive secretive{
      .pwd = "top",
      .Nested = {{"pwd", {{"a", "b"}}},
                 {"inner", {{"pwd", "x"}, {"keep", "y"}}},
                 {"only", {{"pwd", "z"}}}},
  };
  const std::string text = Write(secretive);
  EXPECT_EQ(text,
            "{\n  \"Nested\": {\n   \"inner\": {\n    \"keep\": \"y\"\n   },\n"
            "   \"only\": {}\n  }\n }");
  EXPECT_EQ(text.find("pwd"), std::string::npos);
}

TEST(AppendIndentedTest, UnsupportedValuesFailAndLeaveTheBufferAlone) {
  struct Case {
    std::string name;
    // Wrapped in a std::function because each case passes a value of a different type to the
    // AppendIndented template.
    std::function<Error(std::string&)> write;
  };
  const std::vector<Case> cases = {
      {"NaN",
       [](std::string& out) {
         return AppendIndented(out, fixture::Measure{.Value = std::nan("")}, Layout{});
       }},
      {"an infinity inside a list",
       [](std::string& out) {
         // The 1 comes first so that a bracket, a number and a comma are already in the buffer
         // when the infinity is reached; the writer must take them back.
         const std::vector<double> values = {1, std::numeric_limits<double>::infinity()};
         return AppendIndented(out, values, Layout{});
       }},
      {"a type without access",
       [](std::string& out) { return AppendIndented(out, fixture::Opaque{}, Layout{}); }},
      {"bool map keys",
       [](std::string& out) {
         // The type of the keys is refused, whatever the entries are.
         return AppendIndented(out, std::map<bool, int>{{true, 1}}, Layout{});
       }},
  };
  for (const Case& c : cases) {
    // Text is there beforehand, so clearing the buffer instead of cutting it back to its old
    // length would be noticed.
    std::string out = "kept";
    const Error err = c.write(out);
    EXPECT_TRUE(err) << c.name;
    // The common start fits both messages, "unsupported value" for the numbers and "unsupported
    // type" for the others.
    EXPECT_TRUE(err.message().starts_with("json: unsupported")) << c.name << ": " << err.message();
    EXPECT_EQ(out, "kept") << c.name;
  }
}

}  // namespace
}  // namespace platform::json
