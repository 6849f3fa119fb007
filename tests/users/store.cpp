/*
 * Reads, fills and disturbs the collection mgo-test.users directly through libmongoc, next to the
 * server that uses it. Reading goes from a cursor through ReadUser and ReadAccount into plain
 * structs, which record odd or absent fields instead of failing. Writing parses JSON into BSON and
 * inserts one document at a time. Fail points are commands to the "admin" database, put together
 * as JSON text. The operations share the client made in the constructor, and their libmongoc
 * errors become exceptions in Check.
 */
#include "tests/users/store.h"

#include <stdexcept>

#include "platform/mongo/connect.h"
#include "platform/mongo/error.h"
#include "platform/mongo/init.h"

namespace users_test {
namespace {

namespace mongo = platform::mongo;

void Check(const platform::Error& err) {
  if (err) throw std::runtime_error(err.message());
}

mongo::DocumentPtr FromJson(const std::string& json) {
  bson_error_t error;
  mongo::DocumentPtr doc(bson_new_from_json(reinterpret_cast<const std::uint8_t*>(json.data()),
                                            static_cast<ssize_t>(json.size()), &error));
  if (!doc) throw std::runtime_error(std::string("bad JSON: ") + error.message + ": " + json);
  return doc;
}

// A value of another type becomes a marker text, so it shows up as a failed comparison in the
// test. The length is passed on, which keeps any zero bytes inside the string.
std::string Text(const bson_iter_t& iter) {
  if (!BSON_ITER_HOLDS_UTF8(&iter)) return "<not a string>";
  std::uint32_t length = 0;
  const char* text = bson_iter_utf8(&iter, &length);
  return {text, length};
}

StoredAccount ReadAccount(const bson_iter_t& element) {
  StoredAccount account;
  bson_iter_t field;
  if (!BSON_ITER_HOLDS_DOCUMENT(&element) || !bson_iter_recurse(&element, &field)) return account;
  while (bson_iter_next(&field)) {
    const std::string key = bson_iter_key(&field);
    if (key == "kind") account.kind = Text(field);
    if (key == "data" && BSON_ITER_HOLDS_DOCUMENT(&field)) {
      bson_iter_t entry;
      bson_iter_recurse(&field, &entry);
      // Set before the loop, so that an empty document gives an empty map, while `data` stays
      // unset when the field is absent or no document.
      account.data.emplace();
      while (bson_iter_next(&entry)) (*account.data)[bson_iter_key(&entry)] = Text(entry);
    }
  }
  return account;
}

StoredUser ReadUser(const bson_t& doc) {
  StoredUser user;
  bson_iter_t field;
  bson_iter_init(&field, &doc);
  while (bson_iter_next(&field)) {
    const std::string key = bson_iter_key(&field);
    // Recorded for every field, known or not, so that tests can compare the complete list.
    user.fields.push_back(key);
    if (key == "_id") user.id = Text(field);
    if (key == "name") user.name = Text(field);
    if (key == "description") user.description = Text(field);
    if (key == "accounts" && BSON_ITER_HOLDS_ARRAY(&field)) {
      bson_iter_t element;
      bson_iter_recurse(&field, &element);
      user.accounts.emplace();
      while (bson_iter_next(&element)) user.accounts->push_back(ReadAccount(element));
    }
  }
  return user;
}

}  // namespace

Store::Store(const std::string& host) {
  // libmongoc must be initialised before its other functions are used.
  mongo::Init();
  mongo::UriPtr uri;
  Check(mongo::ParseUri("mongodb://" + host +
                            "/?serverSelectionTimeoutMS=5000&connectTimeoutMS=5000"
                            "&socketTimeoutMS=20000",
                        uri));
  // Makes no connection yet; a host that does not answer shows up as an error of the first
  // operation, after about five seconds.
  Check(mongo::NewClient(*uri, client_));
}

std::vector<StoredUser> Store::Users() const {
  const mongo::CollectionPtr users(
      mongoc_client_get_collection(client_.get(), "mgo-test", "users"));
  const mongo::DocumentPtr filter = mongo::NewDocument();
  const mongo::CursorPtr cursor(
      mongoc_collection_find_with_opts(users.get(), filter.get(), nullptr, nullptr));
  std::vector<StoredUser> out;
  const bson_t* doc = nullptr;
  while (mongoc_cursor_next(cursor.get(), &doc)) out.push_back(ReadUser(*doc));
  // mongoc_cursor_next returns false at the end and on an error alike. Without this check a failed
  // read would pass for a shorter collection.
  Check(mongo::CursorError(*cursor));
  return out;
}

void Store::Clear() const {
  const mongo::CollectionPtr users(
      mongoc_client_get_collection(client_.get(), "mgo-test", "users"));
  // An empty filter matches every document. Deleting also keeps Clear independent of a fail point
  // set on "drop".
  const mongo::DocumentPtr all = mongo::NewDocument();
  bson_error_t error;
  Check(mongo::ToError(
      mongoc_collection_delete_many(users.get(), all.get(), nullptr, nullptr, &error), error));
}

void Store::Insert(const std::vector<std::string>& json) const {
  for (const std::string& text : json) InsertUnchecked(*FromJson(text));
}

void Store::InsertUnchecked(const bson_t& doc) const {
  const mongo::CollectionPtr users(
      mongoc_client_get_collection(client_.get(), "mgo-test", "users"));
  const mongo::DocumentPtr opts = FromJson(R"({"validate": false})");
  bson_error_t error;
  Check(mongo::ToError(mongoc_collection_insert_one(users.get(), &doc, opts.get(), nullptr, &error),
                       error));
}

void Store::FailCommands(const std::vector<std::string>& commands, const std::string& mode,
                         const std::string& errmsg, int block_ms) const {
  std::string names;
  for (const std::string& command : commands)
    names += (names.empty() ? "\"" : ", \"") + command + "\"";
  // A mode that starts with a brace is taken as JSON; a word gets quotes, so alwaysOn becomes
  // "alwaysOn".
  const std::string mode_json = mode.starts_with("{") ? mode : "\"" + mode + "\"";
  std::string data = R"({"failCommands": [)" + names + "]";
  // Either a delay or an error, never both: with a delay `errmsg` is ignored. Otherwise it is
  // pasted in unescaped, so it must hold no quotes or backslashes.
  if (block_ms > 0) {
    data += R"(, "blockConnection": true, "blockTimeMS": )" + std::to_string(block_ms);
  } else {
    data += R"(, "errorCode": 2, "errmsg": ")" + errmsg + "\"";
  }
  data += "}";
  Run(R"({"configureFailPoint": "failCommand", "mode": )" + mode_json + R"(, "data": )" + data +
      "}");
}

void Store::FailPointOff() const { Run(R"({"configureFailPoint": "failCommand", "mode": "off"})"); }

void Store::Run(const std::string& json) const {
  Check(mongo::RunCommand(*client_, "admin", *FromJson(json)));
}

}  // namespace users_test
