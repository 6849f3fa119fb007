// libmongoc for the end-to-end tests: clients and pools with short time-outs, and a
// few calls that turn libmongoc's bool + bson_error_t into values a test can assert on
// (domain and code included, which the tests of the server check one by one).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <mongoc/mongoc.h>

#include "platform/mongo/handles.h"

#include "tools/mongotest/bson/doc.h"

namespace mongotest::test {

// The owners are the product's own (platform/mongo); a test names them from here.
using platform::mongo::ClientPtr;
using platform::mongo::CollectionPtr;
using platform::mongo::CursorPtr;
using platform::mongo::PooledClient;
using platform::mongo::PoolPtr;
using platform::mongo::UriPtr;

// "mongodb://<credentials><host>/?<options>", with short time-outs so that a broken
// server fails a test instead of stalling it.
std::string Uri(const std::string& host, const std::string& options = "",
                const std::string& credentials = "");

// Throw std::invalid_argument with libmongoc's text when `uri` is refused.
ClientPtr Connect(const std::string& uri);
PoolPtr ConnectPool(const std::string& uri);

// The outcome of one operation.
struct Outcome {
  bool ok = false;
  bson_error_t error{};
  BsonPtr reply = NewDoc();

  uint32_t code() const { return ok ? 0 : error.code; }
  std::string message() const { return ok ? "" : error.message; }
};

Outcome Command(mongoc_client_t* client, const char* db, const std::string& json);
Outcome InsertMany(mongoc_collection_t* collection, const std::vector<std::string>& docs);

// Runs a find and reads every document; `ids` receives their int32 "_id"s in order.
Outcome FindIds(mongoc_collection_t* collection, const std::string& filter, const std::string& opts,
                std::vector<int32_t>& ids);

CollectionPtr Collection(mongoc_client_t* client, const char* db, const char* name);

}  // namespace mongotest::test
