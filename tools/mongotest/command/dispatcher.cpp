#include "tools/mongotest/command/dispatcher.h"

#include <array>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "tools/mongotest/command/handlers.h"

namespace mongotest {
namespace {

// Where a command may run in a replica set.
enum class Member {
  kAny,
  kPrimary,   // writes
  kReadable,  // reads: the primary, or a secondary when the client allows it
};

struct Entry {
  std::string_view name;
  Handler handler;
  bool needs_login;
  Member member = Member::kAny;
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
    Entry{"find", Find, true, Member::kReadable},
    Entry{"getMore", GetMore, true, Member::kReadable},
    Entry{"killCursors", KillCursors, true},
    Entry{"insert", Insert, true, Member::kPrimary},
    Entry{"delete", Delete, true, Member::kPrimary},
    Entry{"drop", Drop, true, Member::kPrimary},
    Entry{"count", Count, true, Member::kReadable},
    Entry{"aggregate", Aggregate, true, Member::kReadable},
    Entry{"configureFailPoint", ConfigureFailPoint, true},
    Entry{"replSetInitiate", ReplSetInitiate, true},
    Entry{"replSetStepDown", ReplSetStepDown, true},
    Entry{"replSetGetStatus", ReplSetGetStatus, true},
    // Members tell each other of elections without logging in, as keyFile
    // authentication between members is not modelled.
    Entry{"mongotestElected", MongotestElected, false},
};

// A read preference other than "primary" lets a secondary answer.
bool SecondaryOk(const bson_t& command) {
  bson_iter_t iter;
  bson_iter_t mode;
  if (!FindKey(command, "$readPreference", iter) || !BSON_ITER_HOLDS_DOCUMENT(&iter) ||
      !bson_iter_recurse(&iter, &mode) || !bson_iter_find(&mode, "mode") ||
      !BSON_ITER_HOLDS_UTF8(&mode)) {
    return false;
  }
  return std::string_view(bson_iter_utf8(&mode, nullptr)) != "primary";
}

// The refusal of a member that may not run the command now, or null. A refused
// retryable write (one with a txnNumber) carries the label that tells a driver to
// retry it on the new primary; the topologyVersion tells it the refusal is news.
BsonPtr RefusalOfMember(const ServerContext& context, const Entry& entry, const bson_t& command) {
  const ReplicaSet* set = context.replica_set();
  if (set == nullptr || entry.member == Member::kAny) return nullptr;
  const SetView view = set->View();
  if (view.IsPrimary()) return nullptr;
  if (entry.member == Member::kReadable && view.IsSecondary() && SecondaryOk(command)) {
    return nullptr;
  }
  CommandError error;
  if (!view.initiated) {
    error = CommandError(ErrorCode::kNotPrimaryOrSecondary,
                         "node is not in primary or recovering state");
  } else if (entry.member == Member::kPrimary) {
    error = CommandError(ErrorCode::kNotWritablePrimary, "not primary");
  } else {
    error = CommandError(ErrorCode::kNotPrimaryNoSecondaryOk, "not primary and secondaryOk=false");
  }
  BsonPtr reply = ErrorReply(error);
  bson_iter_t txn;
  if (entry.member == Member::kPrimary && FindKey(command, "txnNumber", txn)) {
    BsonPtr labels = NewDoc();
    AppendString(*labels, "0", "RetryableWriteError");
    AppendArray(*reply, "errorLabels", *labels);
  }
  AppendTopologyVersion(context, view.topology_counter, *reply);
  return reply;
}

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
    if (BsonPtr refusal = RefusalOfMember(context, entry, *request.command)) return refusal;
    return entry.handler(context, session, Command{*request.command, db, request.legacy});
  }
  return ErrorReply(
      CommandError(ErrorCode::kCommandNotFound, fmt::format("no such command: '{}'", name)));
}

}  // namespace mongotest
