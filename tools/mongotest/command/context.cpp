#include "tools/mongotest/command/context.h"

namespace mongotest {

ServerContext::ServerContext(ServerOptions options) : options_(std::move(options)) {
  // The keys are derived once here, not on every login.
  if (!options_.user.empty()) user_ = MakeUser(options_.user, options_.password);
  bson_oid_init(&process_id_, nullptr);
}

int64_t ServerContext::TopologyCounter() const {
  return replica_set_ ? replica_set_->View().topology_counter : 0;
}

void ServerContext::JoinReplicaSet(const std::string& me) {
  replica_set_ = std::make_unique<ReplicaSet>(options_.replica_set, me);
}

}  // namespace mongotest
