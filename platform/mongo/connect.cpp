/*
 * Creates libmongoc URIs, clients and pools, and runs simple commands, turning bson_error_t
 * failures into Error values. The three creating functions hold the new object in a local owner
 * and move it to the caller's pointer only after every step succeeded, so a failure leaves that
 * pointer as it was.
 */
#include "platform/mongo/connect.h"

#include "platform/mongo/error.h"

namespace platform::mongo {

Error ParseUri(const std::string& text, UriPtr& uri) {
  bson_error_t error;
  UriPtr parsed(mongoc_uri_new_with_error(text.c_str(), &error));
  if (!parsed) return ToError(error);
  uri = std::move(parsed);
  return {};
}

Error NewClient(const mongoc_uri_t& uri, ClientPtr& client) {
  bson_error_t error;
  ClientPtr made(mongoc_client_new_from_uri_with_error(&uri, &error));
  if (!made) return ToError(error);
  // Returning from here lets made release the client.
  if (!mongoc_client_set_error_api(made.get(), MONGOC_ERROR_API_VERSION_2)) {
    return Error("libmongoc refused error API version 2 for a client");
  }
  client = std::move(made);
  return {};
}

Error NewPool(const mongoc_uri_t& uri, PoolPtr& pool) {
  bson_error_t error;
  PoolPtr made(mongoc_client_pool_new_with_error(&uri, &error));
  if (!made) return ToError(error);
  // Before the first pop, as libmongoc requires.
  if (!mongoc_client_pool_set_error_api(made.get(), MONGOC_ERROR_API_VERSION_2)) {
    return Error("libmongoc refused error API version 2 for a pool");
  }
  pool = std::move(made);
  return {};
}

Error RunCommand(mongoc_client_t& client, const char* db, const bson_t& command, Reply* reply) {
  Reply ignored;
  // A caller passing null doesn't want the reply, so it lands in a local that ends with this call.
  Reply& out = reply != nullptr ? *reply : ignored;
  bson_error_t error;
  const bool ok = mongoc_client_command_simple(&client, db, &command, nullptr, out.out(), &error);
  return ToError(ok, error);
}

// Creating a client or pool doesn't contact the server; this command makes a round trip, so
// connection failures show up here.
Error Ping(mongoc_client_t& client) {
  const DocumentPtr ping(BCON_NEW("ping", BCON_INT32(1)));
  return RunCommand(client, "admin", *ping);
}

}  // namespace platform::mongo
