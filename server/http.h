// The server's assembly: the route table and the listener.
#pragma once

#include "platform/error/error.h"

namespace server {

// Builds the route table from the environment (DEVMODE, PORT), logs the start-up
// lines, and serves until the listener fails. Returns that failure, whose text names
// the address ("listen tcp :8080: bind: Address already in use").
platform::Error Start();

}  // namespace server
