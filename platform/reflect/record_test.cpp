/*
 * Checks the compile-time side of records: which types count as one, how ForEachField walks the
 * fields, and how tags are matched to fields by name. The fixtures cover a record with a tag
 * table, one without, and one whose table has a wrong name. Part of the checking is done by
 * static_assert, so a failure there stops the build before a test can run.
 */
#include "platform/reflect/record.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace fixture {

struct Account {
  std::string Kind;
  std::optional<std::map<std::string, std::string>> Data;
};
BOOST_DESCRIBE_STRUCT(Account, (), (Kind, Data))
PLATFORM_REFLECT_TAGS(Account, {"Kind", {.kelvo = ",omitempty"}})

struct Person {
  std::string ID;
  std::string Name;
  std::optional<std::vector<Account>> Accounts;
};
// The table lists Accounts before ID, against the declaration order, so the tests can tell that
// order comes from the description and tags from a lookup by name.
BOOST_DESCRIBE_STRUCT(Person, (), (ID, Name, Accounts))
PLATFORM_REFLECT_TAGS(Person, {"Accounts", {.kelvo = "accts"}},
                      {"ID", {.kelvo = ",omitempty", .stored = "_id"}})

struct Untagged {
  int Count = 0;
};
BOOST_DESCRIBE_STRUCT(Untagged, (), (Count))

struct Misspelt {
  int Count = 0;
};
BOOST_DESCRIBE_STRUCT(Misspelt, (), (Count))
PLATFORM_REFLECT_TAGS(Misspelt, {"Cuont", {.kelvo = ",omitempty"}})

}  // namespace fixture

namespace platform::reflect {
namespace {

static_assert(Record<fixture::Person>);
static_assert(!Record<int>);
// A pointer to a record is not a class type, so it does not qualify.
static_assert(!Record<fixture::Person*>);
static_assert(!Record<std::string>);
// A table entry that names no field is caught; TagsOf turns this into a compile error.
static_assert(detail::TagTableNamesFields<fixture::Person>());
// Asks the helper directly, since calling TagsOf on Misspelt would itself fail to compile.
static_assert(!detail::TagTableNamesFields<fixture::Misspelt>());

TEST(Record, FieldsComeInDeclarationOrderWithTagsFromTheTable) {
  fixture::Person person{"id-1", "ann", std::nullopt};
  std::vector<std::pair<std::string, Tags>> seen;
  ForEachField(person, [&](const FieldMeta& meta, const auto&) {
    seen.emplace_back(std::string(meta.name), meta.tags);
  });

  ASSERT_EQ(seen.size(), 3U);
  EXPECT_EQ(seen[0].first, "ID");
  EXPECT_EQ(seen[0].second.kelvo, ",omitempty");
  EXPECT_EQ(seen[0].second.stored, "_id");
  EXPECT_EQ(seen[1].first, "Name");  // not in the table: no tags
  EXPECT_EQ(seen[1].second.kelvo, "");
  EXPECT_EQ(seen[1].second.stored, "");
  EXPECT_EQ(seen[2].first, "Accounts");
  EXPECT_EQ(seen[2].second.kelvo, "accts");
}

TEST(Record, ForEachFieldGivesReferencesToTheFields) {
  fixture::Person person{"id-1", "ann", std::nullopt};
  ForEachField(person, [](const FieldMeta& meta, auto& value) {
    // The lambda is instantiated for each field type, and assigning "bob" to the optional list
    // would not compile, so the test must be if constexpr.
    if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, std::string>) {
      if (meta.name == "Name") value = "bob";
    }
  });
  EXPECT_EQ(person.Name, "bob");
  EXPECT_EQ(person.ID, "id-1");
}

TEST(Record, TypeWithoutTableHasNoTags) {
  // Being constexpr, this also shows that the lookup works at compile time.
  constexpr Tags tags = TagsOf<fixture::Untagged>("Count");
  EXPECT_TRUE(tags.kelvo.empty());
  EXPECT_TRUE(tags.stored.empty());
}

TEST(StoredName, TagElseLowerCasedName) {
  EXPECT_EQ(StoredName("ID", Tags{.stored = "_id"}), "_id");
  EXPECT_EQ(StoredName("Description", Tags{.kelvo = ",omitempty"}), "description");
  // Only the letters A to Z change; the digit stays.
  EXPECT_EQ(StoredName("userName2", Tags{}), "username2");
}

}  // namespace
}  // namespace platform::reflect
