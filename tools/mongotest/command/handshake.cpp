// The handshake and the small administrative commands.
#include <sys/time.h>

#include <algorithm>

#include "tools/mongotest/command/dispatcher.h"
#include "tools/mongotest/command/handlers.h"
#include "tools/mongotest/wire/message.h"

namespace mongotest {
namespace {

// MongoDB 6.0's wire version.
constexpr int32_t kMaxWireVersion = 17;
constexpr int32_t kSessionTimeoutMinutes = 30;
constexpr int32_t kMaxWriteBatchSize = 100000;

// Looks the name up by its dotted path through the nested documents. A command without it, or with
// a value that is not a string, leaves session.app_name as it was, so a later hello that omits the
// client's metadata does not erase the name.
void RememberAppName(ClientSession& session, const bson_t& command) {
  bson_iter_t iter;
  bson_iter_t app_name;
  if (bson_iter_init(&iter, &command) &&
      bson_iter_find_descendant(&iter, "client.application.name", &app_name) &&
      BSON_ITER_HOLDS_UTF8(&app_name)) {
    session.app_name = bson_iter_utf8(&app_name, nullptr);
  }
}

// "saslSupportedMechs": "admin.user" lists the mechanisms of a user that exists.
void AppendSupportedMechanisms(const ServerContext& context, const bson_t& command, bson_t& reply) {
  // Adds the field when the request names this server's one user in full: for a user called "bob"
  // that is "admin.bob". In the other cases the reply leaves the field out and the handshake still
  // succeeds.
  bson_iter_t iter;
  if (!FindKey(command, "saslSupportedMechs", iter) || !BSON_ITER_HOLDS_UTF8(&iter)) return;
  const std::string_view wanted = bson_iter_utf8(&iter, nullptr);
  if (!context.user() || wanted != "admin." + context.user()->name) return;
  bson_t mechanisms;
  bson_append_array_begin(&reply, "saslSupportedMechs", -1, &mechanisms);
  // BSON stores an array as a document whose keys are the decimal indexes, so the keys "0" and "1"
  // must follow each other in order.
  AppendString(mechanisms, "0", "SCRAM-SHA-1");
  AppendString(mechanisms, "1", "SCRAM-SHA-256");
  bson_append_array_end(&reply, &mechanisms);
}

// MongoDB's electionId: 0x7fffffff, four zero bytes, then the term, big-endian; so a
// later election has the greater id.
bson_oid_t ElectionId(int64_t term) {
  // The braces zero all twelve bytes, which is where the four zero bytes in the middle come from;
  // the lines below write only bytes 0 to 3 and 8 to 11.
  bson_oid_t id{};
  id.bytes[0] = 0x7f;
  id.bytes[1] = id.bytes[2] = id.bytes[3] = 0xff;
  const auto bits = static_cast<uint64_t>(term);
  for (int i = 0; i < 4; ++i) {
    // The shifts run 24, 16, 8, 0, so the highest byte comes first and comparing ids byte by byte
    // orders them by term. Term 258 ends in 00 00 01 02. Only the low 32 bits of the term are
    // kept.
    id.bytes[8 + i] = static_cast<uint8_t>(bits >> (24 - 8 * i));
  }
  return id;
}

// What a member says of its set: the fields drivers discover and follow the set by.
void AppendSetFields(const SetView& set, const std::string& me, bson_t& reply) {
  // Before replSetInitiate there is no name, host list or primary to report, so the member says
  // only that it belongs to a set still waiting for its configuration.
  if (!set.initiated) {
    AppendBool(reply, "secondary", false);
    AppendBool(reply, "isreplicaset", true);
    AppendString(reply, "info", "Does not have a valid replica set config");
    return;
  }
  AppendBool(reply, "secondary", set.IsSecondary());
  AppendString(reply, "setName", set.name);
  AppendInt32(reply, "setVersion", 1);
  bson_t hosts;
  bson_append_array_begin(&reply, "hosts", -1, &hosts);
  for (std::size_t i = 0; i < set.hosts.size(); ++i) AppendString(hosts, ArrayKey(i), set.hosts[i]);
  bson_append_array_end(&reply, &hosts);
  // The primary is an optional index into hosts. While none is known the field is left out, since
  // dereferencing the empty optional would be undefined.
  if (set.primary) AppendString(reply, "primary", set.hosts[*set.primary]);
  AppendString(reply, "me", me);
  // Only the primary reports an electionId. Its order by term lets drivers tell a newer primary
  // from one that has not yet noticed it was replaced.
  if (set.IsPrimary()) {
    const bson_oid_t election = ElectionId(set.term);
    bson_append_oid(&reply, "electionId", -1, &election);
  }
}

// Builds the reply for both Hello and IsMaster; legacy_name selects the older field name and the
// helloOk answer. The command also changes the session: it may record the app name and open a SASL
// conversation.
BsonPtr HandshakeReply(ServerContext& context, ClientSession& session, const Command& command,
                       bool legacy_name) {
  RememberAppName(session, command.doc);
  BsonPtr reply = NewDoc();
  bson_iter_t hello_ok;
  if (legacy_name && FindKey(command.doc, "helloOk", hello_ok) && bson_iter_as_bool(&hello_ok)) {
    AppendBool(*reply, "helloOk", true);
  }
  const ReplicaSet* replica_set = context.replica_set();
  // The view is taken once, and the writable flag, the topology counter and the set fields all
  // come from it, so an election during this call cannot make them contradict each other. A server
  // outside a set uses a default view.
  const SetView set = replica_set ? replica_set->View() : SetView{};
  // A server without a replica set has no primary to defer to, so it always reports itself
  // writable.
  AppendBool(*reply, legacy_name ? "ismaster" : "isWritablePrimary",
             replica_set == nullptr || set.IsPrimary());
  AppendTopologyVersion(context, set.topology_counter, *reply);
  if (replica_set) AppendSetFields(set, replica_set->me(), *reply);
  AppendInt32(*reply, "maxBsonObjectSize", wire::kMaxBsonObjectSize);
  AppendInt32(*reply, "maxMessageSizeBytes", wire::kMaxMessageSize);
  AppendInt32(*reply, "maxWriteBatchSize", kMaxWriteBatchSize);
  timeval now{};
  bson_gettimeofday(&now);
  // Milliseconds since the epoch: 5 s and 250000 us give 5250. Widening tv_sec before the
  // multiplication keeps the product in 64 bits.
  bson_append_date_time(reply.get(), "localTime", -1,
                        static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_usec / 1000);
  AppendInt32(*reply, "logicalSessionTimeoutMinutes", kSessionTimeoutMinutes);
  AppendInt32(*reply, "connectionId", static_cast<int32_t>(session.connection_id));
  AppendInt32(*reply, "minWireVersion", 0);
  AppendInt32(*reply, "maxWireVersion", kMaxWireVersion);
  AppendBool(*reply, "readOnly", false);
  AppendSupportedMechanisms(context, command.doc, *reply);
  bson_iter_t speculative;
  // A successful speculative start leaves the conversation open in the session, and the client
  // goes on with saslContinue. On failure the field is left out rather than failing the whole
  // handshake.
  if (FindKey(command.doc, "speculativeAuthenticate", speculative) &&
      BSON_ITER_HOLDS_DOCUMENT(&speculative)) {
    DocView request;
    if (request.Init(*bson_iter_value(&speculative))) {
      if (BsonPtr answer = SpeculativeSaslStart(context, session, request.get())) {
        AppendDocument(*reply, "speculativeAuthenticate", *answer);
      }
    }
  }
  AppendDouble(*reply, "ok", 1.0);
  return reply;
}

}  // namespace

// Until the matching end call, the nested document is written into the reply's own buffer, so
// nothing may be appended to the reply itself in between.
void AppendTopologyVersion(const ServerContext& context, int64_t counter, bson_t& reply) {
  bson_t topology;
  bson_append_document_begin(&reply, "topologyVersion", -1, &topology);
  bson_append_oid(&topology, "processId", -1, &context.process_id());
  AppendInt64(topology, "counter", counter);
  bson_append_document_end(&reply, &topology);
}

// Works out whether a hello asks to wait for a topology change. The default result is returned for
// other commands, and also for a hello that lacks either maxAwaitTimeMS or topologyVersion, as the
// two only have meaning together.
HelloAwait AwaitOf(const ServerContext& context, const bson_t& command) {
  HelloAwait await;
  const std::string_view name = FirstKey(command);
  if (name != "hello" && name != "isMaster" && name != "ismaster") return await;
  bson_iter_t max_await;
  bson_iter_t version;
  if (!FindKey(command, "maxAwaitTimeMS", max_await) || !BSON_ITER_HOLDS_NUMBER(&max_await) ||
      !FindKey(command, "topologyVersion", version) || !BSON_ITER_HOLDS_DOCUMENT(&version)) {
    return await;
  }
  // A negative wait counts as none: -5 becomes 0.
  await.max_await_ms = std::max<int64_t>(0, bson_iter_as_int64(&max_await));
  bson_iter_t process;
  bson_iter_t counter;
  // Each field is searched with an iterator of its own, started at the beginning of
  // topologyVersion. A find moves its iterator forward, so sharing one would make the result
  // depend on the order in which the client wrote the two fields.
  const bool same_process = bson_iter_recurse(&version, &process) &&
                            bson_iter_find(&process, "processId") &&
                            BSON_ITER_HOLDS_OID(&process) &&
                            bson_oid_equal(bson_iter_oid(&process), &context.process_id());
  const bool has_counter = bson_iter_recurse(&version, &counter) &&
                           bson_iter_find(&counter, "counter") && BSON_ITER_HOLDS_NUMBER(&counter);
  await.counter = has_counter ? bson_iter_as_int64(&counter) : -1;
  // The client is current only if it knows this very process and its latest counter. A processId
  // from an earlier run does not match even when the counters happen to be equal.
  await.current = same_process && has_counter && await.counter == context.TopologyCounter();
  return await;
}

BsonPtr Hello(ServerContext& context, ClientSession& session, const Command& command) {
  return HandshakeReply(context, session, command, false);
}

BsonPtr IsMaster(ServerContext& context, ClientSession& session, const Command& command) {
  return HandshakeReply(context, session, command, true);
}

BsonPtr Ping(ServerContext&, ClientSession&, const Command&) { return OkReply(); }

BsonPtr BuildInfo(ServerContext&, ClientSession&, const Command&) {
  BsonPtr reply = NewDoc();
  // This string, versionArray and kMaxWireVersion describe the same release and have to change
  // together.
  AppendString(*reply, "version", "6.0.0");
  AppendString(*reply, "gitVersion", "0000000000000000000000000000000000000000");
  bson_t version;
  bson_append_array_begin(reply.get(), "versionArray", -1, &version);
  AppendInt32(version, "0", 6);
  AppendInt32(version, "1", 0);
  AppendInt32(version, "2", 0);
  AppendInt32(version, "3", 0);
  bson_append_array_end(reply.get(), &version);
  AppendInt32(*reply, "bits", 64);
  AppendBool(*reply, "debug", false);
  AppendInt32(*reply, "maxBsonObjectSize", wire::kMaxBsonObjectSize);
  AppendDouble(*reply, "ok", 1.0);
  return reply;
}

// Sessions hold no server state here, so ending them is only acknowledged.
BsonPtr EndSessions(ServerContext&, ClientSession&, const Command&) { return OkReply(); }

}  // namespace mongotest
