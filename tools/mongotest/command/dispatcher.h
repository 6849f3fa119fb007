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

}  // namespace mongotest
