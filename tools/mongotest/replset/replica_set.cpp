/*
 * Keeps one member's picture of its replica set and changes it under a mutex. Initiate fills in
 * the hosts once and starts term 1; after that Elected moves the primary, accepting only higher
 * terms. Both raise the topology counter when they change something, and View returns a copy, so a
 * caller reads one consistent state.
 */
#include "tools/mongotest/replset/replica_set.h"

#include <algorithm>

#include <fmt/format.h>

namespace mongotest {

ReplicaSet::ReplicaSet(std::string name, std::string me)
    : name_(std::move(name)), me_(std::move(me)) {
  view_.name = name_;
}

SetView ReplicaSet::View() const {
  std::lock_guard lock(mutex_);
  return view_;
}

CommandError ReplicaSet::Initiate(const std::vector<std::string>& hosts) {
  // Needs no lock, as it reads only the argument and the constant `me_`.
  const auto self = std::find(hosts.begin(), hosts.end(), me_);
  if (self == hosts.end()) {
    return CommandError(ErrorCode::kInvalidReplicaSetConfig,
                        fmt::format("No host described in new configuration with {{version: 1, "
                                    "term: 0}} for replica set {} maps to this node",
                                    name_));
  }
  std::lock_guard lock(mutex_);
  if (view_.initiated) {
    if (view_.hosts == hosts) return {};
    return CommandError(ErrorCode::kAlreadyInitialized, "already initialized");
  }
  view_.initiated = true;
  view_.hosts = hosts;
  view_.self = static_cast<std::size_t>(self - hosts.begin());
  view_.primary = 0;
  view_.term = 1;
  ++view_.topology_counter;
  return {};
}

bool ReplicaSet::Elected(std::size_t primary, int64_t term) {
  std::lock_guard lock(mutex_);
  // In term 1, news of term 2 is taken once; a repeat of it fails the term test and leaves the
  // counter alone.
  if (!view_.initiated || primary >= view_.hosts.size() || term <= view_.term) return false;
  view_.primary = primary;
  view_.term = term;
  ++view_.topology_counter;
  return true;
}

}  // namespace mongotest
