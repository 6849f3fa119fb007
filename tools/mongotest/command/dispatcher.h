// The command dispatcher: runs one command document and builds its reply document,
// the way a MongoDB 6 standalone server answers it.
//
//   BsonPtr reply = RunCommand(context, session, *request.command, request);
#pragma once

#include <string>

#include "tools/mongotest/bson/doc.h"
#include "tools/mongotest/command/context.h"
#include "tools/mongotest/wire/message.h"

namespace mongotest {

// The command's name: the first key of its document.
std::string CommandName(const bson_t& command);

BsonPtr RunCommand(ServerContext& context, ClientSession& session, const wire::Request& request);

// An awaitable hello (one with topologyVersion and maxAwaitTimeMS), as monitors send
// it: the answer waits up to max_await_ms while the client's topologyVersion is
// current, and with exhaustAllowed one answer follows another at that pace.
struct HelloAwait {
  int64_t max_await_ms = 0;  // 0: not an awaitable hello
  bool current = false;      // the client's topologyVersion is this server's
  int64_t counter = -1;      // the counter of the client's topologyVersion
};
HelloAwait AwaitOf(const ServerContext& context, const bson_t& command);

}  // namespace mongotest
