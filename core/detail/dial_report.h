// DialReport: what each server named in the connection string told the start-up dial,
// heard through libmongoc's server monitoring, for the failure text of a dial that
// found no server.
//
//   DialReport report(*uri);
//   if (Error err = report.Watch(*client)) return err;
//   ... ping ...
//   "no reachable servers" + report.Text()   // ": 127.0.0.1:1: connection refused ..."
//
// Thread-safety: the client is single-threaded, so its callbacks run on the thread
// that uses it; a report belongs to that thread and must outlive the client's use.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <mongoc/mongoc.h>

#include "platform/error/error.h"

namespace core::detail {

class DialReport {
 public:
  // `uri`: the connection string the client was made from (for the replica set's name).
  explicit DialReport(const mongoc_uri_t& uri);
  DialReport(const DialReport&) = delete;
  DialReport& operator=(const DialReport&) = delete;

  // Sets `client`'s monitoring callbacks, which a client has one set of.
  [[nodiscard]] platform::Error Watch(mongoc_client_t& client);

  // Hears one server's answer to a handshake, or its failure.
  void Answered(const std::string& host, const bson_t& reply);
  void Failed(const std::string& host, const std::string& message);

  // ": HOST: WHAT; HOST: WHAT" for each server that failed or is not of the set the
  // connection string names, in the order first heard; empty when none did.
  [[nodiscard]] std::string Text() const;

 private:
  void Set(const std::string& host, std::string what);

  std::string set_name_;  // the connection string's replicaSet; empty: none
  std::vector<std::pair<std::string, std::string>> said_;
};

}  // namespace core::detail
