// Demo: the process's start-up data. Every start begins from the same users.
//
//   server::c = core::New();
//   ...                         // the listener is bound
//   core::Demo(server::c);      // resets mgo-test.users, stores the demo users
//
// Called once, on the start-up thread, after the port is taken and before anything is
// served, so that a start that cannot listen leaves the collection alone.
#pragma once

#include <string_view>

#include "core/core.h"

namespace core {

// The domain of every demo address, and of the administrator's ("admin@example.com"):
// reserved for examples, so no mail can reach anyone.
inline constexpr std::string_view kDemoDomain = "example.com";

// Drops mgo-test.users through `c` (its outcome is not looked at), then stores the
// four demo users "admin", "user1", "user2" and "user3", in that order, at
// kDemoDomain, each with the password DEMOPWD (read once; unset or empty: no
// password). A creation that fails logs "Error adding demo user <failure>" and the
// next one goes on. Requires a Core made by New().
void Demo(const Core& c);

}  // namespace core
