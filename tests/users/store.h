// The users collection as the tests see it: read back, filled and broken through
// libmongoc, beside the server under test.
//
//   Store store(server.db_host());
//   std::vector<StoredUser> users = store.Users();
//   store.FailCommands({"find"}, "alwaysOn");
//
// Failures throw std::runtime_error with libmongoc's text. One test thread uses a Store.
#pragma once

#include <bson/bson.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/mongo/handles.h"

namespace users_test {

struct StoredAccount {
  std::string kind;
  std::optional<std::map<std::string, std::string>> data;
};

struct StoredUser {
  std::vector<std::string> fields;  // the document's field names, in order
  std::string id;
  std::string name;
  std::string description;
  std::optional<std::vector<StoredAccount>> accounts;
};

class Store {
 public:
  // A client of the test's own for "mongodb://<host>", with short time-outs.
  explicit Store(const std::string& host);

  // Every document of mgo-test.users, in the server's order.
  [[nodiscard]] std::vector<StoredUser> Users() const;
  // Removes every document.
  void Clear() const;
  // Stores documents given as extended JSON.
  void Insert(const std::vector<std::string>& json) const;
  // Stores `doc` as it is, without libmongoc's checks (for text that is no UTF-8).
  void InsertUnchecked(const bson_t& doc) const;

  // Sets the "failCommand" fail point: the named commands fail with `errmsg` (error
  // code 2) for `mode` ("alwaysOn", or {"times": n} as JSON). `block_ms` > 0 delays
  // them that long instead of failing them.
  void FailCommands(const std::vector<std::string>& commands, const std::string& mode,
                    const std::string& errmsg = "injected failure", int block_ms = 0) const;
  void FailPointOff() const;

 private:
  void Run(const std::string& json) const;

  platform::mongo::ClientPtr client_;
};

}  // namespace users_test
