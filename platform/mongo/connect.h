// Making URIs, clients and pools, and running a command, with failures as values.
//
//   platform::mongo::UriPtr uri;
//   if (Error err = ParseUri("mongodb://localhost", uri)) return err;
//   platform::mongo::PoolPtr pool;
//   if (Error err = NewPool(*uri, pool)) return err;
//
// Every client and pool made here reports failures by MONGOC_ERROR_API_VERSION_2, the
// version platform::mongo::KindOf reads. Call Init() first.
//
// Thread-safety: these are free functions over the handles they are given; see
// handles.h for who may use which handle.
#pragma once

#include <string>

#include <mongoc/mongoc.h>

#include "platform/error/error.h"
#include "platform/mongo/handles.h"

namespace platform::mongo {

// Parses a connection string ("mongodb://..."); `uri` is set on success. A string
// that cannot be parsed gives libmongoc's message.
[[nodiscard]] Error ParseUri(const std::string& text, UriPtr& uri);

// A client of its own for `uri`; `client` is set on success. Opens no connection.
[[nodiscard]] Error NewClient(const mongoc_uri_t& uri, ClientPtr& client);

// A pool for `uri`; `pool` is set on success. Opens no connection: that waits for the
// first operation of a popped client.
[[nodiscard]] Error NewPool(const mongoc_uri_t& uri, PoolPtr& pool);

// Runs `command` on the database `db`; `reply` (when given) receives the server's
// answer, or libmongoc's account of the failure.
[[nodiscard]] Error RunCommand(mongoc_client_t& client, const char* db, const bson_t& command,
                               Reply* reply = nullptr);

// Asks a server for a ping: selects one (waiting up to the URI's server selection
// time-out), connects and logs in as the URI says.
[[nodiscard]] Error Ping(mongoc_client_t& client);

}  // namespace platform::mongo
