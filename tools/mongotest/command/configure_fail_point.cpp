/*
 * Answers configureFailPoint, on the admin database only: the fail points shared by the
 * connections take the command document, and the count they fill in goes back as an int64.
 */
#include "tools/mongotest/command/handlers.h"

namespace mongotest {

BsonPtr ConfigureFailPoint(ServerContext& context, ClientSession&, const Command& command) {
  if (command.db != "admin") {
    return ErrorReply(
        CommandError(ErrorCode::kUnauthorized,
                     "configureFailPoint may only be run against the admin database."));
  }
  int64_t count = 0;
  if (CommandError err = context.fail_points().Configure(command.doc, count))
    return ErrorReply(err);
  BsonPtr reply = NewDoc();
  AppendInt64(*reply, "count", count);
  AppendDouble(*reply, "ok", 1.0);
  return reply;
}

}  // namespace mongotest
