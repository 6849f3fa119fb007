// Service: the users of the system, through the query library.
//
//   core::usersvc::Service users(kelvo::Query(driver));
//   if (platform::Error err = users.NewUser("admin", "Administration account",
//                                           "admin@example.com", password)) { ... }
//   std::optional<std::vector<User>> all = users.MustList();
//
// The service reaches the store only through its Query and builds no filter itself.
//
// Lifetime and threads: a Service holds nothing but its Query, whose driver it does not
// own; it must not outlive the driver (Session::UserService binds both to one
// Session). Each call stands alone; use one Service from one thread at a time.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/usersvc/user.h"
#include "platform/error/error.h"
#include "x/kelvo/query.h"

namespace core::usersvc {

class Service {
 public:
  explicit Service(kelvo::Query query) : q(std::move(query)) {}

  // Stores a new user with one "email" account, after checking that neither the name
  // nor the address is taken (exactly as given: letter case counts, nothing trimmed).
  // Returns "User name Already exists" (the address is then not looked up), "User Email
  // Already exists", or the failure of a lookup or of the insertion as the driver
  // reports it; in every failing case nothing is stored. The account holds "pwd", the
  // salted hash of `password`, only when `password` is not empty. Throws
  // platform::Failure when the system's random source fails.
  [[nodiscard]] platform::Error NewUser(std::string_view name, std::string_view description,
                                        std::string_view email, std::string_view password) const;

  // Every stored user, in the order the store gives them; absent when there is none.
  // Throws platform::Failure with the listing's failure.
  [[nodiscard]] std::optional<std::vector<User>> MustList() const;

 private:
  kelvo::Query q;
};

}  // namespace core::usersvc
