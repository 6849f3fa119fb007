// The DBHOST text: the connection string it makes, and the form of it that may be
// logged.
#pragma once

#include <string>
#include <string_view>

namespace core::detail {

// The connection string of a DBHOST: the text as it stands when it is one already
// (it begins with "mongodb://" or "mongodb+srv://"), "mongodb://" and the text
// otherwise.
//
//   ConnectionString("db1:27017/?replicaSet=r") == "mongodb://db1:27017/?replicaSet=r"
//   ConnectionString("mongodb+srv://cluster.example.com") == "mongodb+srv://cluster.example.com"
[[nodiscard]] std::string ConnectionString(std::string_view host);

// `host` (a DBHOST, in either form) without the credentials in front of the hosts:
// everything after the scheme up to and including the last at-sign before the first
// "/" goes. The scheme, when there is one, and the rest (hosts, database, options)
// stay as they are.
//
//   HostWithoutCredentials("admin:pa%40ss@db1,db2:27018/?replicaSet=r")
//     == "db1,db2:27018/?replicaSet=r"
//   HostWithoutCredentials("mongodb://admin:s3cret@db1/?tls=true") == "mongodb://db1/?tls=true"
[[nodiscard]] std::string HostWithoutCredentials(std::string_view host);

}  // namespace core::detail
