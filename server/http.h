// The server's assembly: its Core, the route table and the listener.
#pragma once

#include "core/core.h"
#include "platform/error/error.h"

namespace server {

// The server's connection to the database: set once by the process entry, from
// core::New(), before Start; only read afterwards, by Start and by every request of
// the users endpoint, each of which takes its own Session from it.
extern core::Core c;

// Takes the port (PORT, "8080" when unset or empty) first, so that a start that
// cannot listen changes nothing in the database. Once it listens: unless KEEPUSERS is
// non-empty, resets the users to the demo users (core::Demo); then creates the
// administrator account once more on a Session of `c` (password ADMINPWD; its outcome
// is not looked at and nothing is logged). Then builds the route table ("/api" the
// users endpoint, "/" the front end as DEVMODE says), logs the start-up lines, and
// serves until the listener fails. Returns that failure, whose text names the address
// ("listen tcp :8080: bind: Address already in use"); a failed listen returns after
// the start-up lines, without the database steps.
platform::Error Start();

}  // namespace server
