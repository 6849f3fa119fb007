// User and UserAccount: a user of the system and its accounts, as stored in the
// collection "users" and as listed by the users endpoint.
//
// Stored document: "_id", "name", "description", "accounts" (each account "kind" and
// "data"), every field written also when empty. The JSON form uses the field names
// themselves. Every field carries the query library's tag ",omitempty", so a sample
// made from a record names only the fields that are set.
//
// Plain values: copy them freely, from any thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/reflect/record.h"

namespace core::usersvc {

struct UserAccount {
  // Kind of account; the service makes only "email" accounts.
  std::string Kind{};
  // For an "email" account: "email" -> the address, and "pwd" -> the stored password
  // hash when a password was given. Absent: no data at all.
  std::optional<std::map<std::string, std::string>> Data{};

  friend bool operator==(const UserAccount&, const UserAccount&) = default;
};
BOOST_DESCRIBE_STRUCT(UserAccount, (), (Kind, Data))
PLATFORM_REFLECT_TAGS(UserAccount, {"Kind", {.kelvo = ",omitempty"}},
                      {"Data", {.kelvo = ",omitempty"}})

struct User {
  // A random version-4 UUID in canonical lower-case text, 36 characters.
  std::string ID{};
  // No two users share a name; NewUser refuses one that is taken.
  std::string Name{};
  std::string Description{};
  // Absent: the user has no accounts.
  std::optional<std::vector<UserAccount>> Accounts{};

  friend bool operator==(const User&, const User&) = default;
};
BOOST_DESCRIBE_STRUCT(User, (), (ID, Name, Description, Accounts))
PLATFORM_REFLECT_TAGS(User, {"ID", {.kelvo = ",omitempty", .stored = "_id"}},
                      {"Name", {.kelvo = ",omitempty"}}, {"Description", {.kelvo = ",omitempty"}},
                      {"Accounts", {.kelvo = ",omitempty"}})

}  // namespace core::usersvc
