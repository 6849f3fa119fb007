// The server's assembly: its Core, the route table and the listener.
#pragma once

#include "core/core.h"
#include "platform/error/error.h"

namespace server {

// The server's connection to the database: set once by the process entry, from
// core::Demo(), before Start; only read afterwards, by Start and by every request of
// the users endpoint, each of which takes its own Session from it.
extern core::Core c;

// Creates the administrator account once more on a Session of `c` (password ADMINPWD;
// its outcome is not looked at and nothing is logged), builds the route table ("/api"
// the users endpoint, "/" the front end as DEVMODE says), logs the start-up lines,
// and serves on PORT until the listener fails. Returns that failure, whose text names
// the address ("listen tcp :8080: bind: Address already in use").
platform::Error Start();

}  // namespace server
