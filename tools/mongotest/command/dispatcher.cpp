#include "tools/mongotest/command/dispatcher.h"

#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "tools/mongotest/command/handlers.h"

namespace mongotest {
namespace {

struct Entry {
  std::string_view name;
  Handler handler;
  bool needs_login;
};

constexpr std::array kCommands{
    Entry{"hello", Hello, false},
    Entry{"isMaster", IsMaster, false},
    Entry{"ismaster", IsMaster, false},
    Entry{"ping", Ping, false},
    Entry{"buildInfo", BuildInfo, false},
    Entry{"buildinfo", BuildInfo, false},
    Entry{"saslStart", SaslStart, false},
    Entry{"saslContinue", SaslContinue, false},
    Entry{"endSessions", EndSessions, false},
    Entry{"find", Find, true},
    Entry{"getMore", GetMore, true},
    Entry{"killCursors", KillCursors, true},
    Entry{"insert", Insert, true},
    Entry{"delete", Delete, true},
    Entry{"drop", Drop, true},
    Entry{"count", Count, true},
    Entry{"aggregate", Aggregate, true},
    Entry{"configureFailPoint", ConfigureFailPoint, true},
};

// Since 6.0 OP_QUERY carries only the first handshake.
bool AllowedOverOpQuery(std::string_view name) {
  return name == "hello" || name == "isMaster" || name == "ismaster";
}

// The database a command runs in: "$db" of an OP_MSG, the prefix of an OP_QUERY's
// "<db>.$cmd".
CommandError DatabaseOf(const wire::Request& request, std::string& db) {
  if (request.legacy) {
    const std::string& collection = request.collection;
    const std::size_t dot = collection.find('.');
    if (dot == std::string::npos || collection.substr(dot) != ".$cmd") {
      return CommandError(ErrorCode::kInvalidNamespace,
                          fmt::format("OP_QUERY commands go to <db>.$cmd, not {}", collection));
    }
    db = collection.substr(0, dot);
    return {};
  }
  bson_iter_t iter;
  if (!FindKey(*request.command, "$db", iter) || !BSON_ITER_HOLDS_UTF8(&iter)) {
    return CommandError(40571, "OP_MSG requests require a $db argument");
  }
  db = bson_iter_utf8(&iter, nullptr);
  return {};
}

}  // namespace

std::string CommandName(const bson_t& command) { return std::string(FirstKey(command)); }

BsonPtr RunCommand(ServerContext& context, ClientSession& session, const wire::Request& request) {
  const std::string name = CommandName(*request.command);
  if (request.legacy && !AllowedOverOpQuery(name)) {
    return ErrorReply(CommandError(
        ErrorCode::kUnsupportedOpQueryCommand,
        fmt::format("Unsupported OP_QUERY command: {}. The client driver may require an upgrade. "
                    "For more details see https://dochub.mongodb.org/core/legacy-opcode-removal",
                    name)));
  }
  std::string db;
  if (CommandError err = DatabaseOf(request, db)) return ErrorReply(err);

  for (const Entry& entry : kCommands) {
    if (entry.name != name) continue;
    if (entry.needs_login && context.user() && !session.authenticated) {
      return ErrorReply(CommandError(ErrorCode::kUnauthorized,
                                     fmt::format("command {} requires authentication", name)));
    }
    return entry.handler(context, session, Command{*request.command, db, request.legacy});
  }
  return ErrorReply(
      CommandError(ErrorCode::kCommandNotFound, fmt::format("no such command: '{}'", name)));
}

}  // namespace mongotest
