/*
 * Turns libmongoc calls into values for the end-to-end tests: a URI string becomes a client or a
 * pool, and an operation becomes an Outcome. Bad URIs are thrown as exceptions, while failed
 * operations are returned for the test to check. Each Outcome owns a copy of the reply, so it
 * stays valid after the libmongoc objects are gone. The library's set-up is registered while the
 * binary loads and runs before the first test.
 */
#include "tools/mongotest/tests/mongoc_handles.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "platform/mongo/connect.h"
#include "platform/mongo/init.h"
#include "tools/mongotest/bson/test_json.h"

namespace mongotest::test {
namespace {

// libmongoc is initialised once for the whole test binary.
class MongocEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { platform::mongo::Init(); }
};
// The variable exists only so that its initialiser runs before main; an environment added after
// RUN_ALL_TESTS has begun would come too late.
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new MongocEnvironment);  // gtest owns it

}  // namespace

// `credentials` goes directly before the host, so it must bring its own "@". `options` is joined
// with "&" and must not start with one. `host` may also be a comma-separated seed list.
std::string Uri(const std::string& host, const std::string& options,
                const std::string& credentials) {
  std::string uri =
      "mongodb://" + credentials + host + "/?serverSelectionTimeoutMS=5000&connectTimeoutMS=5000";
  // libmongoc warns about an option given twice.
  if (options.find("socketTimeoutMS") == std::string::npos) uri += "&socketTimeoutMS=10000";
  if (!options.empty()) uri += "&" + options;
  return uri;
}

// The client is made only if parsing succeeded, since it needs `parsed`; the first error of the
// two is the one thrown.
ClientPtr Connect(const std::string& uri) {
  UriPtr parsed;
  ClientPtr client;
  platform::Error err = platform::mongo::ParseUri(uri, parsed);
  if (!err) err = platform::mongo::NewClient(*parsed, client);
  if (err) throw std::invalid_argument(err.message());
  return client;
}

PoolPtr ConnectPool(const std::string& uri) {
  UriPtr parsed;
  PoolPtr pool;
  platform::Error err = platform::mongo::ParseUri(uri, parsed);
  if (!err) err = platform::mongo::NewPool(*parsed, pool);
  if (err) throw std::invalid_argument(err.message());
  return pool;
}

Outcome Command(mongoc_client_t* client, const char* db, const std::string& json) {
  const BsonPtr command = Json(json);
  Outcome outcome;
  bson_t reply;
  outcome.ok =
      mongoc_client_command_simple(client, db, command.get(), nullptr, &reply, &outcome.error);
  // libmongoc sets `reply` on failure as well, so it is copied and destroyed on both paths.
  outcome.reply.reset(bson_copy(&reply));
  bson_destroy(&reply);
  return outcome;
}

// Runs with default options, so the batch is ordered and stops at the first document refused.
Outcome InsertMany(mongoc_collection_t* collection, const std::vector<std::string>& docs) {
  std::vector<BsonPtr> owned;
  std::vector<const bson_t*> pointers;
  for (const std::string& doc : docs) {
    owned.push_back(Json(doc));
    pointers.push_back(owned.back().get());
  }
  Outcome outcome;
  bson_t reply;
  outcome.ok = mongoc_collection_insert_many(collection, pointers.data(), pointers.size(), nullptr,
                                             &reply, &outcome.error);
  outcome.reply.reset(bson_copy(&reply));
  bson_destroy(&reply);
  return outcome;
}

// Appends to `ids` without clearing it. A document whose "_id" is missing or not an int32 adds -1,
// so the count still matches the documents read.
Outcome FindIds(mongoc_collection_t* collection, const std::string& filter, const std::string& opts,
                std::vector<int32_t>& ids) {
  const BsonPtr filter_doc = Json(filter);
  const BsonPtr opts_doc = Json(opts.empty() ? "{}" : opts);
  CursorPtr cursor(
      mongoc_collection_find_with_opts(collection, filter_doc.get(), opts_doc.get(), nullptr));
  const bson_t* doc = nullptr;
  while (mongoc_cursor_next(cursor.get(), &doc)) {
    bson_iter_t iter;
    ids.push_back(
        FindKey(*doc, "_id", iter) && BSON_ITER_HOLDS_INT32(&iter) ? bson_iter_int32(&iter) : -1);
  }
  Outcome outcome;
  const bson_t* reply = nullptr;
  // The loop ends in the same way on the last document and on an error; only this call tells them
  // apart. `reply` belongs to the cursor, hence the copy.
  outcome.ok = !mongoc_cursor_error_document(cursor.get(), &outcome.error, &reply);
  if (reply) outcome.reply.reset(bson_copy(reply));
  return outcome;
}

CollectionPtr Collection(mongoc_client_t* client, const char* db, const char* name) {
  return CollectionPtr(mongoc_client_get_collection(client, db, name));
}

}  // namespace mongotest::test
