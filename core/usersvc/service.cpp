#include "core/usersvc/service.h"

#include <map>
#include <string>
#include <utility>

#include "core/usersvc/new_id.h"
#include "core/usersvc/password.h"

namespace core::usersvc {
namespace {

// Whether any stored user matches `sample`; a failed lookup is its failure.
platform::Error AnyMatch(const kelvo::Query& q, kelvo::M sample, bool& found) {
  std::vector<User> matches;
  platform::Error err = q.Find(std::move(sample)).List(matches);
  found = !matches.empty();
  return err;
}

}  // namespace

platform::Error Service::NewUser(std::string_view name, std::string_view description,
                                 std::string_view email, std::string_view password) const {
  // A lookup that fails stops the creation: going on would store a second user with a
  // taken name or address whenever the store fails for a moment.
  bool found = false;
  if (platform::Error err = AnyMatch(q, kelvo::M{{"Name", name}}, found)) return err;
  if (found) return platform::Error("User name Already exists");

  kelvo::M address{{"Accounts", kelvo::M{{"Kind", "email"}, {"Data", kelvo::M{{"email", email}}}}}};
  if (platform::Error err = AnyMatch(q, std::move(address), found)) return err;
  if (found) return platform::Error("User Email Already exists");

  std::map<std::string, std::string> data{{"email", std::string(email)}};
  if (!password.empty()) {
    std::string hashed;
    if (platform::Error err = HashPassword(password, hashed)) return err;
    data.emplace("pwd", std::move(hashed));
  }
  User user{
      .ID = NewID(),
      .Name = std::string(name),
      .Description = std::string(description),
      .Accounts = std::vector<UserAccount>{{.Kind = "email", .Data = std::move(data)}},
  };
  return q.Insert(std::move(user));
}

std::optional<std::vector<User>> Service::MustList() const {
  std::optional<std::vector<User>> users;
  platform::Must(q.Find().List(users));
  if (users && users->empty()) users.reset();  // none stored: absent, so JSON says null
  return users;
}

}  // namespace core::usersvc
