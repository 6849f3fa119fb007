// ReplicaSet: what one member of a replica set knows of the set. Several mongotest
// processes, each with one ReplicaSet, make up a set: they report the same name and
// hosts, and which of them is primary.
//
// Modelled: the set's name, its members' hosts, one primary at a time, elections as
// terms (each new primary has a higher term, reported as its electionId), the
// topologyVersion whose counter moves with every change of role, and a step-down that
// hands the primary role to the next member that answers. Not modelled: replication of
// data (each member has its own store), heartbeats, votes and priorities, arbiters,
// hidden or delayed members, automatic elections when a primary goes away (a member
// becomes primary only when one steps down in its favour), read concerns and write
// concerns beyond acknowledging on the member that ran the write.
//
// Thread-safety: every member function may be called from any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/mongotest/error/command_error.h"

namespace mongotest {

// A member's view of the set at one moment.
struct SetView {
  std::string name;
  bool initiated = false;
  std::vector<std::string> hosts;      // "127.0.0.1:PORT", in member order
  std::size_t self = 0;                // index into hosts
  std::optional<std::size_t> primary;  // the member this one knows as primary
  int64_t term = 0;                    // of the newest election this member knows of
  int64_t topology_counter = 0;        // topologyVersion.counter

  bool IsPrimary() const { return initiated && primary == self; }
  bool IsSecondary() const { return initiated && primary != self; }
};

class ReplicaSet {
 public:
  // A member of the set `name` that listens at `me`; it has no configuration until
  // Initiate.
  ReplicaSet(std::string name, std::string me);

  const std::string& name() const { return name_; }
  const std::string& me() const { return me_; }

  SetView View() const;

  // Takes the members' hosts (this member's among them): the first is primary, in
  // term 1. Fails when `hosts` lacks this member, or the set was initiated with other
  // hosts before (the same hosts again are accepted, so every member may be told).
  CommandError Initiate(const std::vector<std::string>& hosts);

  // Learns of an election: member `primary` won `term`. Older news is ignored; false
  // then.
  bool Elected(std::size_t primary, int64_t term);

  // Held by a step-down from its start to its end, so that two never overlap.
  std::unique_lock<std::mutex> LockStepDown() { return std::unique_lock(step_down_mutex_); }

 private:
  const std::string name_;
  const std::string me_;
  mutable std::mutex mutex_;
  SetView view_;
  std::mutex step_down_mutex_;
};

}  // namespace mongotest
