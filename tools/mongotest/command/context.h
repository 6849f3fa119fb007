// What the command handlers work on: the state shared by every connection
// (ServerContext) and the state of one connection (ClientSession).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "tools/mongotest/auth/scram.h"
#include "tools/mongotest/failpoint/fail_points.h"
#include "tools/mongotest/replset/replica_set.h"
#include "tools/mongotest/store/store.h"

namespace mongotest {

// Read once from the command line.
struct ServerOptions {
  std::string user;  // empty: no login required
  std::string password;
  // Answer drop of a missing collection with success, as MongoDB 7.0 does, instead of
  // error 26 "ns not found".
  bool drop_missing_ok = false;
  // Non-empty: a member of the replica set of this name, which learns the set's hosts
  // from replSetInitiate.
  std::string replica_set{};
};

// Thread-safety: the store, the fail points and the replica set guard themselves; the
// rest is set at construction (and JoinReplicaSet, before serving) and only read
// afterwards.
class ServerContext {
 public:
  explicit ServerContext(ServerOptions options);

  const ServerOptions& options() const { return options_; }
  // The one user that may log in, when the server was started with one.
  const std::optional<User>& user() const { return user_; }
  Store& store() { return store_; }
  FailPoints& fail_points() { return fail_points_; }
  int64_t NewConnectionId() { return next_connection_id_.fetch_add(1); }
  // The processId of the topologyVersion this server reports.
  const bson_oid_t& process_id() const { return process_id_; }
  // The topologyVersion's counter: 0 for a standalone, whose topology never changes;
  // a member's moves with every change of its role.
  int64_t TopologyCounter() const;

  // Makes this server the member of options().replica_set that listens at `me`
  // ("127.0.0.1:PORT"). Called once, before serving.
  void JoinReplicaSet(const std::string& me);
  // Null unless this server is a replica set member.
  ReplicaSet* replica_set() { return replica_set_.get(); }
  const ReplicaSet* replica_set() const { return replica_set_.get(); }

 private:
  ServerOptions options_;
  std::optional<User> user_;
  Store store_;
  FailPoints fail_points_;
  std::atomic<int64_t> next_connection_id_{1};
  bson_oid_t process_id_{};
  std::unique_ptr<ReplicaSet> replica_set_;
};

// One connection's state; used only by that connection's coroutine.
struct ClientSession {
  int64_t connection_id = 0;
  std::string app_name;  // from the handshake's client metadata
  bool authenticated = false;
  std::optional<ScramConversation> sasl;
  bool sasl_skip_empty_exchange = false;
};

}  // namespace mongotest
