// Session: one use of the database (one request, one start-up step).
//
//   core::Session s = c.Session();                       // opens no connection
//   platform::mongo::CollectionPtr users = s.Collection(core::kDatabase, core::kUsers);
//   ...                                                  // the client goes back with `s`
//
// A Session is a lease of one client of the Core's shared pool: made by
// Core::Session(), it gives the client back when it goes, on every way out,
// exceptions included. The client keeps the root's credentials, time-outs, read
// preference and write concern, and takes a connection from the pool on its first
// operation.
//
// Thread-safety: a Session, and every handle made from it, is used by one thread at a
// time; it may be moved to another thread. Sessions of one Core may be taken and used
// from many threads at once.
#pragma once

#include <memory>

#include <mongoc/mongoc.h>

#include "platform/mongo/handles.h"

namespace core {

namespace usersvc {
class Service;
}  // namespace usersvc

// Where the users live: the collection "users" of the database "mgo-test".
inline constexpr const char* kDatabase = "mgo-test";
inline constexpr const char* kUsers = "users";

class Core;

class Session {
 public:
  Session(Session&&) noexcept = default;
  Session& operator=(Session&&) noexcept = default;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  ~Session() = default;

  // The leased client, valid while this Session lasts.
  [[nodiscard]] mongoc_client_t& client() const { return *client_.get(); }

  // The collection `name` of the database `db` on the leased client. It must not
  // outlive this Session.
  [[nodiscard]] platform::mongo::CollectionPtr Collection(const char* db, const char* name) const;

  // The user service bound to the collection "users" of "mgo-test" on the leased
  // client; declared here, described and made in user_service.h, which a caller
  // includes to use it.
  [[nodiscard]] usersvc::Service UserService() const;

 private:
  friend class Core;
  explicit Session(std::shared_ptr<mongoc_client_pool_t> pool);

  // Declared before the lease, so that the lease goes first: the client is pushed back
  // while its pool is still there.
  std::shared_ptr<mongoc_client_pool_t> pool_;
  platform::mongo::PooledClient client_;
};

}  // namespace core
