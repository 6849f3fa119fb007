// The replica set commands: replSetInitiate, replSetStepDown, replSetGetStatus, and
// mongotestElected, by which a stepping-down primary tells the others who won.
#include <string>
#include <vector>

#include <fmt/format.h>

#include "tools/mongotest/command/fields.h"
#include "tools/mongotest/command/handlers.h"
#include "tools/mongotest/net/peer.h"

namespace mongotest {
namespace {

// The answer of the set commands here on a server whose context has no replica set.
CommandError NotAMember() {
  return CommandError(ErrorCode::kNoReplicationEnabled,
                      "This node was not started with replication enabled.");
}

// An empty CommandError means success and tests false, which is why callers can write `if
// (CommandError err = ...)`. The handlers run this check first, before they look at the set or at
// the arguments.
CommandError AdminOnly(const Command& command, std::string_view name) {
  if (command.db == "admin") return {};
  return CommandError(ErrorCode::kUnauthorized,
                      fmt::format("{} may only be run against the admin database.", name));
}

// The hosts of {_id: NAME, members: [{_id: 0, host: "h:p"}, ...]}.
CommandError ReadConfig(const ReplicaSet& set, const bson_t& config,
                        std::vector<std::string>& hosts) {
  bson_iter_t iter;
  if (!FindKey(config, "_id", iter) || !BSON_ITER_HOLDS_UTF8(&iter)) {
    return CommandError(ErrorCode::kInvalidReplicaSetConfig,
                        "BSON field 'ReplSetConfig._id' is missing but a required field");
  }
  const std::string name = bson_iter_utf8(&iter, nullptr);
  // The set's name is fixed when the server starts; a configuration may only confirm it, not
  // change it.
  if (name != set.name()) {
    return CommandError(ErrorCode::kInvalidReplicaSetConfig,
                        fmt::format("Attempting to initiate a replica set with name {}, but "
                                    "command line reports {}; rejecting",
                                    name, set.name()));
  }
  DocView members;
  if (!FindKey(config, "members", iter) || !BSON_ITER_HOLDS_ARRAY(&iter) ||
      !members.Init(*bson_iter_value(&iter))) {
    return CommandError(ErrorCode::kInvalidReplicaSetConfig,
                        "BSON field 'ReplSetConfig.members' is missing but a required field");
  }
  bson_iter_t member;
  bson_iter_init(&member, &members.get());
  // Hosts are collected in array order, and a member's own `_id` is not read. Members written with
  // ids 5 and 7 therefore become entries 0 and 1 of hosts. One bad entry rejects the whole
  // configuration, and since the caller passes on hosts only after success, a partly filled list
  // is never used.
  while (bson_iter_next(&member)) {
    DocView entry;
    bson_iter_t host;
    if (!BSON_ITER_HOLDS_DOCUMENT(&member) || !entry.Init(*bson_iter_value(&member)) ||
        !FindKey(entry.get(), "host", host) || !BSON_ITER_HOLDS_UTF8(&host)) {
      return CommandError(ErrorCode::kInvalidReplicaSetConfig,
                          "every member needs a host, as a string");
    }
    hosts.emplace_back(bson_iter_utf8(&host, nullptr));
  }
  if (hosts.empty()) {
    return CommandError(ErrorCode::kInvalidReplicaSetConfig, "a replica set needs members");
  }
  return {};
}

// Builds the message that MongotestElected parses on the other side. The command name has to be
// the first key, and "$db" travels in the body.
BsonPtr ElectedCommand(std::size_t primary, int64_t term) {
  BsonPtr command = NewDoc();
  AppendInt64(*command, "mongotestElected", static_cast<int64_t>(primary));
  AppendInt64(*command, "term", term);
  AppendString(*command, "$db", "admin");
  return command;
}

// True only when the peer was reached and answered ok: 1. RunOnPeer reports failure with a value
// that tests true, so an unreachable host and a refusal look the same to the caller. Reading ok as
// a double also accepts an integer 1.
bool Acknowledged(const std::string& host, const bson_t& command) {
  BsonPtr reply;
  if (RunOnPeer(host, command, reply)) return false;
  bson_iter_t ok;
  return FindKey(*reply, "ok", ok) && bson_iter_as_double(&ok) == 1.0;
}

}  // namespace

// The set is touched only by the last step, Initiate, after the database, the membership and the
// whole configuration have been checked, so a rejected request changes nothing.
BsonPtr ReplSetInitiate(ServerContext& context, ClientSession&, const Command& command) {
  if (CommandError err = AdminOnly(command, "replSetInitiate")) return ErrorReply(err);
  ReplicaSet* set = context.replica_set();
  if (set == nullptr) return ErrorReply(NotAMember());
  DocView config;
  bool found = false;
  if (CommandError err = ReadDocument(command.doc, "replSetInitiate", config, found)) {
    return ErrorReply(err);
  }
  if (!found) {
    return ErrorReply(CommandError(ErrorCode::kInvalidReplicaSetConfig,
                                   "replSetInitiate needs the set's configuration"));
  }
  std::vector<std::string> hosts;
  if (CommandError err = ReadConfig(*set, config.get(), hosts)) return ErrorReply(err);
  if (CommandError err = set->Initiate(hosts)) return ErrorReply(err);
  return OkReply();
}

// The primary hands its role to the next member (in the order of the hosts) that
// takes it, then tells the rest. With no member to take it, it stays primary, as
// MongoDB does when no secondary has caught up.
BsonPtr ReplSetStepDown(ServerContext& context, ClientSession&, const Command& command) {
  if (CommandError err = AdminOnly(command, "replSetStepDown")) return ErrorReply(err);
  ReplicaSet* set = context.replica_set();
  if (set == nullptr) return ErrorReply(NotAMember());
  // Taken before the view is read and held until the handler returns, across the calls to the
  // peers. Otherwise two step-downs could start from the same view and offer the same term to
  // different members. One that had to wait reads the view afterwards and finds that this member
  // is no longer primary.
  const auto lock = set->LockStepDown();
  const SetView view = set->View();
  if (!view.IsPrimary()) {
    return ErrorReply(
        CommandError(ErrorCode::kNotWritablePrimary, "not primary so can't step down"));
  }
  // Each election needs a term above the current one. The same new term is offered to one
  // candidate after another until one accepts.
  const int64_t term = view.term + 1;
  const std::size_t count = view.hosts.size();
  for (std::size_t step = 1; step < count; ++step) {
    // Walks the ring of hosts from the member after this one. With three hosts and self = 1 the
    // candidates are 2, then 0. As step stays between 1 and count - 1, a member never picks
    // itself, and in a set of one the loop does not run and the error below is returned.
    const std::size_t candidate = (view.self + step) % count;
    const BsonPtr elected = ElectedCommand(candidate, term);
    // The candidate has to accept before this member gives up its role. In the reverse order, a
    // candidate that cannot be reached would leave the set without a primary.
    if (!Acknowledged(view.hosts[candidate], *elected)) continue;
    set->Elected(candidate, term);
    for (std::size_t other = 0; other < count; ++other) {
      // The election is already settled here, so the answers of the remaining members do not
      // change the reply.
      if (other != candidate && other != view.self) Acknowledged(view.hosts[other], *elected);
    }
    return OkReply();
  }
  return ErrorReply(CommandError(ErrorCode::kExceededTimeLimit,
                                 "No electable secondaries caught up as of the step-down"));
}

// Answers from this member's own view without contacting the others, so the states are what it
// knows of the last election, not a check of who is reachable.
BsonPtr ReplSetGetStatus(ServerContext& context, ClientSession&, const Command& command) {
  if (CommandError err = AdminOnly(command, "replSetGetStatus")) return ErrorReply(err);
  const ReplicaSet* set = context.replica_set();
  if (set == nullptr) return ErrorReply(NotAMember());
  const SetView view = set->View();
  if (!view.initiated) {
    return ErrorReply(CommandError(94, "no replset config has been received"));
  }
  BsonPtr reply = NewDoc();
  AppendString(*reply, "set", view.name);
  // With the uninitiated case handled above, a member is either primary (1) or secondary (2).
  AppendInt32(*reply, "myState", view.IsPrimary() ? 1 : 2);
  AppendInt64(*reply, "term", view.term);
  bson_t members;
  bson_append_array_begin(reply.get(), "members", -1, &members);
  for (std::size_t i = 0; i < view.hosts.size(); ++i) {
    bson_t member;
    const std::string key = ArrayKey(i);
    bson_append_document_begin(&members, key.c_str(), KeyLength(key), &member);
    AppendInt32(member, "_id", static_cast<int32_t>(i));
    AppendString(member, "name", view.hosts[i]);
    // Comparing an empty optional with an index gives false, so while no primary is known every
    // member is listed as SECONDARY.
    const bool primary = view.primary == i;
    AppendInt32(member, "state", primary ? 1 : 2);
    AppendString(member, "stateStr", primary ? "PRIMARY" : "SECONDARY");
    if (i == view.self) AppendBool(member, "self", true);
    bson_append_document_end(&members, &member);
  }
  bson_append_array_end(reply.get(), &members);
  AppendDouble(*reply, "ok", 1.0);
  return reply;
}

// The receiving end of ReplSetStepDown. Both the chosen candidate and the remaining members get
// this command, with the same index and term.
BsonPtr MongotestElected(ServerContext& context, ClientSession&, const Command& command) {
  ReplicaSet* set = context.replica_set();
  if (set == nullptr) return ErrorReply(NotAMember());
  bson_iter_t primary;
  bson_iter_t term;
  // The sign is checked before the cast below, because -1 converted to std::size_t would turn into
  // a huge index.
  if (!FindKey(command.doc, "mongotestElected", primary) || !BSON_ITER_HOLDS_NUMBER(&primary) ||
      !FindKey(command.doc, "term", term) || !BSON_ITER_HOLDS_NUMBER(&term) ||
      bson_iter_as_int64(&primary) < 0) {
    return ErrorReply(CommandError(ErrorCode::kBadValue, "mongotestElected: member and term"));
  }
  // Elected refuses an election it finds stale or a member it does not know. The error reply makes
  // Acknowledged return false at the sender, which then tries its next candidate.
  if (!set->Elected(static_cast<std::size_t>(bson_iter_as_int64(&primary)),
                    bson_iter_as_int64(&term))) {
    return ErrorReply(CommandError(ErrorCode::kBadValue, "stale or unknown election"));
  }
  return OkReply();
}

}  // namespace mongotest
