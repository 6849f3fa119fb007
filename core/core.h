// Core: the process's connection to MongoDB, made once at start-up by New().
//
//   core::Core c = core::New();           // logs "MongoHost <host>", dials, or throws
//   core::Session s = c.Session();        // one per use of the database (session.h)
//
// New() reads DBHOST (unset or empty: "localhost", port 27017), logs the host without
// credentials, and dials "mongodb://" + DBHOST: it waits at most 10 seconds for a
// server to answer a ping, logging in with any credentials the text carries. After
// the dial, operations wait at most 60 seconds for a usable server (server selection)
// and for one read or write (socket), a listing at most about 60 seconds in all
// (DBTIMEOUTMS, when set, gives that time-out in milliseconds instead, for tests);
// reads go to the primary, writes are
// acknowledged. All Sessions share one pool of at most 4096 clients, and so at most
// 4096 connections per server.
//
// Lifetime: the Core holds the pool; moving a Core moves it, and every Session keeps
// the pool alive until it goes. Thread-safety: Session() may be called from any number
// of threads at once on a Core that is no longer changed.
#pragma once

#include <memory>

// libmongoc's pool, named only (core.cpp and session.h see it whole), by the tag
// that libmongoc's own typedef names.
// NOLINTNEXTLINE(bugprone-reserved-identifier)
using mongoc_client_pool_t = struct _mongoc_client_pool_t;

namespace core {

class Session;

// The host of a DBHOST that is unset or empty.
inline constexpr const char* kDefaultHost = "localhost";

class Core {
 public:
  // No connection; assign one made by New() before taking Sessions.
  Core() = default;
  // One Core owns the connection: it moves, it is not copied.
  Core(Core&&) noexcept = default;
  Core& operator=(Core&&) noexcept = default;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;
  ~Core() = default;

  // A new Session, leasing a client of the shared pool; opens no connection. Blocks
  // while all 4096 clients are out. Requires a Core made by New().
  [[nodiscard]] core::Session Session() const;

 private:
  friend Core New();
  explicit Core(std::shared_ptr<mongoc_client_pool_t> pool) : pool_(std::move(pool)) {}

  std::shared_ptr<mongoc_client_pool_t> pool_;
};

// Connects as described above. A failed dial throws platform::Failure with the
// failure's text: "no reachable servers" when no server answered within the
// 10 seconds, libmongoc's own text for a connection string it cannot parse or a
// refused login.
[[nodiscard]] Core New();

}  // namespace core
