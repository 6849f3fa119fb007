// A command run on another mongotest over loopback: how the members of a replica set
// tell each other of an election, and how the test fixture configures a set.
//
//   BsonPtr reply;
//   if (platform::Error err = RunOnPeer("127.0.0.1:40123", *command, reply)) ...
//
// Blocking, on a fresh connection each time; any thread may call it.
#pragma once

#include <chrono>
#include <string>

#include "platform/error/error.h"
#include "tools/mongotest/bson/doc.h"

namespace mongotest {

// Sends `command` (with its "$db") as an OP_MSG to `host` ("ADDRESS:PORT", IPv6 in
// brackets) and reads the answer into `reply`. Fails when the host cannot be reached,
// or no whole answer arrives within `timeout`; an answer with ok: 0 is no failure.
platform::Error RunOnPeer(const std::string& host, const bson_t& command, BsonPtr& reply,
                          std::chrono::milliseconds timeout = std::chrono::seconds(2));

}  // namespace mongotest
