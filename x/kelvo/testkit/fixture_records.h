// Records of the shape the user service stores, for the library's tests.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/reflect/record.h"

namespace kelvo::testkit {

struct UserAccount {
  std::string Kind;
  // Optional, so that absent data and an empty map stay distinct: omitempty leaves out only the
  // absent one.
  std::optional<std::map<std::string, std::string>> Data;
  friend bool operator==(const UserAccount&, const UserAccount&) = default;
};
BOOST_DESCRIBE_STRUCT(UserAccount, (), (Kind, Data))
PLATFORM_REFLECT_TAGS(UserAccount, {"Kind", {.kelvo = ",omitempty"}},
                      {"Data", {.kelvo = ",omitempty"}})

struct User {
  // Tests fill these fields by position, and the first three are all text, so reordering them
  // would still compile but change what the tests mean.
  std::string ID;
  std::string Name;
  std::string Description;
  std::optional<std::vector<UserAccount>> Accounts;
  friend bool operator==(const User&, const User&) = default;
};
// The empty first element of each kelvo tag keeps the field's own name, so s2m uses "ID" as the
// key, not the "_id" given as stored.
BOOST_DESCRIBE_STRUCT(User, (), (ID, Name, Description, Accounts))
PLATFORM_REFLECT_TAGS(User, {"ID", {.kelvo = ",omitempty", .stored = "_id"}},
                      {"Name", {.kelvo = ",omitempty"}}, {"Description", {.kelvo = ",omitempty"}},
                      {"Accounts", {.kelvo = ",omitempty"}})

}  // namespace kelvo::testkit
