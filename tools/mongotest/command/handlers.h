// The command handlers the dispatcher calls; one file per group.
#pragma once

#include <string>

#include "tools/mongotest/bson/doc.h"
#include "tools/mongotest/command/context.h"

namespace mongotest {

// One command as the handlers see it.
struct Command {
  const bson_t& doc;
  std::string db;  // from "$db", or from the OP_QUERY's collection name
  bool legacy;     // came as OP_QUERY
};

using Handler = BsonPtr (*)(ServerContext&, ClientSession&, const Command&);

// handshake.cpp
BsonPtr Hello(ServerContext&, ClientSession&, const Command&);
BsonPtr IsMaster(ServerContext&, ClientSession&, const Command&);
BsonPtr Ping(ServerContext&, ClientSession&, const Command&);
BsonPtr BuildInfo(ServerContext&, ClientSession&, const Command&);
BsonPtr EndSessions(ServerContext&, ClientSession&, const Command&);

// crud.cpp
BsonPtr Find(ServerContext&, ClientSession&, const Command&);
BsonPtr GetMore(ServerContext&, ClientSession&, const Command&);
BsonPtr KillCursors(ServerContext&, ClientSession&, const Command&);
BsonPtr Insert(ServerContext&, ClientSession&, const Command&);
BsonPtr Delete(ServerContext&, ClientSession&, const Command&);
BsonPtr Drop(ServerContext&, ClientSession&, const Command&);

// aggregate.cpp
BsonPtr Count(ServerContext&, ClientSession&, const Command&);
BsonPtr Aggregate(ServerContext&, ClientSession&, const Command&);

// sasl.cpp
BsonPtr SaslStart(ServerContext&, ClientSession&, const Command&);
BsonPtr SaslContinue(ServerContext&, ClientSession&, const Command&);
// The saslStart part of a handshake's speculativeAuthenticate; null when it failed,
// so that the client falls back to a full conversation.
BsonPtr SpeculativeSaslStart(ServerContext&, ClientSession&, const bson_t& request);

// replset.cpp
BsonPtr ReplSetInitiate(ServerContext&, ClientSession&, const Command&);
BsonPtr ReplSetStepDown(ServerContext&, ClientSession&, const Command&);
BsonPtr ReplSetGetStatus(ServerContext&, ClientSession&, const Command&);
// Between members: {mongotestElected: <member index>, term: <n>}, the news that the
// member won the election of that term.
BsonPtr MongotestElected(ServerContext&, ClientSession&, const Command&);

// {processId, counter} under "topologyVersion", as hello and "not primary" errors
// carry it.
void AppendTopologyVersion(const ServerContext& context, int64_t counter, bson_t& reply);

// configure_fail_point.cpp
BsonPtr ConfigureFailPoint(ServerContext&, ClientSession&, const Command&);

// {ok: 1.0}, the start of every successful reply.
inline BsonPtr OkReply() {
  BsonPtr reply = NewDoc();
  AppendDouble(*reply, "ok", 1.0);
  return reply;
}

}  // namespace mongotest
