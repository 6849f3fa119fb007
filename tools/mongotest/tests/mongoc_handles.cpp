#include "tools/mongotest/tests/mongoc_handles.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "tools/mongotest/bson/test_json.h"

namespace mongotest::test {
namespace {

// libmongoc is initialised once for the whole test binary.
class MongocEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { mongoc_init(); }
  void TearDown() override { mongoc_cleanup(); }
};
[[maybe_unused]] const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new MongocEnvironment);  // gtest owns it

}  // namespace

std::string Uri(const std::string& host, const std::string& options,
                const std::string& credentials) {
  std::string uri =
      "mongodb://" + credentials + host + "/?serverSelectionTimeoutMS=5000&connectTimeoutMS=5000";
  // libmongoc warns about an option given twice.
  if (options.find("socketTimeoutMS") == std::string::npos) uri += "&socketTimeoutMS=10000";
  if (!options.empty()) uri += "&" + options;
  return uri;
}

ClientPtr Connect(const std::string& uri) {
  bson_error_t error;
  UriPtr parsed(mongoc_uri_new_with_error(uri.c_str(), &error));
  if (!parsed) throw std::invalid_argument(error.message);
  ClientPtr client(mongoc_client_new_from_uri_with_error(parsed.get(), &error));
  if (!client) throw std::invalid_argument(error.message);
  mongoc_client_set_error_api(client.get(), MONGOC_ERROR_API_VERSION_2);
  return client;
}

PoolPtr ConnectPool(const std::string& uri) {
  bson_error_t error;
  UriPtr parsed(mongoc_uri_new_with_error(uri.c_str(), &error));
  if (!parsed) throw std::invalid_argument(error.message);
  PoolPtr pool(mongoc_client_pool_new_with_error(parsed.get(), &error));
  if (!pool) throw std::invalid_argument(error.message);
  mongoc_client_pool_set_error_api(pool.get(), MONGOC_ERROR_API_VERSION_2);
  return pool;
}

Outcome Command(mongoc_client_t* client, const char* db, const std::string& json) {
  const BsonPtr command = Json(json);
  Outcome outcome;
  bson_t reply;
  outcome.ok =
      mongoc_client_command_simple(client, db, command.get(), nullptr, &reply, &outcome.error);
  outcome.reply.reset(bson_copy(&reply));
  bson_destroy(&reply);
  return outcome;
}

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
  outcome.ok = !mongoc_cursor_error_document(cursor.get(), &outcome.error, &reply);
  if (reply) outcome.reply.reset(bson_copy(reply));
  return outcome;
}

CollectionPtr Collection(mongoc_client_t* client, const char* db, const char* name) {
  return CollectionPtr(mongoc_client_get_collection(client, db, name));
}

}  // namespace mongotest::test
