// Owning handles over libmongoc for the end-to-end tests, and a few calls that turn
// libmongoc's bool + bson_error_t into values a test can assert on.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <mongoc/mongoc.h>

#include "tools/mongotest/bson/doc.h"

namespace mongotest::test {

struct ClientDeleter {
  void operator()(mongoc_client_t* p) const noexcept { mongoc_client_destroy(p); }
};
struct PoolDeleter {
  void operator()(mongoc_client_pool_t* p) const noexcept { mongoc_client_pool_destroy(p); }
};
struct UriDeleter {
  void operator()(mongoc_uri_t* p) const noexcept { mongoc_uri_destroy(p); }
};
struct CollectionDeleter {
  void operator()(mongoc_collection_t* p) const noexcept { mongoc_collection_destroy(p); }
};
struct CursorDeleter {
  void operator()(mongoc_cursor_t* p) const noexcept { mongoc_cursor_destroy(p); }
};
using ClientPtr = std::unique_ptr<mongoc_client_t, ClientDeleter>;
using PoolPtr = std::unique_ptr<mongoc_client_pool_t, PoolDeleter>;
using UriPtr = std::unique_ptr<mongoc_uri_t, UriDeleter>;
using CollectionPtr = std::unique_ptr<mongoc_collection_t, CollectionDeleter>;
using CursorPtr = std::unique_ptr<mongoc_cursor_t, CursorDeleter>;

// A pooled client, pushed back on destruction.
class Lease {
 public:
  explicit Lease(mongoc_client_pool_t* pool) : pool_(pool), client_(mongoc_client_pool_pop(pool)) {}
  ~Lease() { mongoc_client_pool_push(pool_, client_); }
  Lease(const Lease&) = delete;
  Lease& operator=(const Lease&) = delete;
  mongoc_client_t* get() const { return client_; }

 private:
  mongoc_client_pool_t* pool_;
  mongoc_client_t* client_;
};

// "mongodb://<credentials><host>/?<options>", with short time-outs so that a broken
// server fails a test instead of stalling it.
std::string Uri(const std::string& host, const std::string& options = "",
                const std::string& credentials = "");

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
