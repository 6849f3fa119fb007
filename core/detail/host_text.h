// The host text of a connection string as it may be logged.
#pragma once

#include <string>
#include <string_view>

namespace core::detail {

// `host` (the text after "mongodb://") without the credentials in front of the hosts:
// everything up to and including the last at-sign before the first "/" goes. The rest
// (hosts, database, options) stays as it is.
//
//   HostWithoutCredentials("admin:pa%40ss@db1,db2:27018/?replicaSet=r")
//     == "db1,db2:27018/?replicaSet=r"
[[nodiscard]] std::string HostWithoutCredentials(std::string_view host);

}  // namespace core::detail
