// The server's assembly: the route table and the listener.
#pragma once

namespace server {

// Builds the route table from the environment (DEVMODE, PORT), logs the start-up
// lines, and serves until the listener fails.
void Start();

}  // namespace server
