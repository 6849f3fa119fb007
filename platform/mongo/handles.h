// Owners of the libmongoc and libbson handles that the project uses, so that no handle
// is ever freed by hand.
//
//   platform::mongo::PooledClient client(*pool);         // popped here
//   platform::mongo::CollectionPtr users(
//       mongoc_client_get_collection(client.get(), "mgo-test", "users"));
//   ...                                                   // pushed back on every way out
//
// Each owner frees its handle with the matching _destroy when it goes; a moved-from
// owner holds nothing. Handles made from another handle must not outlive it: a
// collection or cursor lives no longer than the client it came from, a client no
// longer than its pool, a pooled client is given back before its pool is destroyed.
//
// Thread-safety is libmongoc's: a pool may be used from any thread; a client, and
// everything made from it, by one thread at a time.
#pragma once

#include <memory>
#include <utility>

#include <mongoc/mongoc.h>

namespace platform::mongo {

namespace detail {
template <typename T, void (*Destroy)(T*)>
struct Destroyer {
  void operator()(T* handle) const noexcept { Destroy(handle); }
};
}  // namespace detail

// A parsed connection string. Pools and clients copy it when they are made.
using UriPtr = std::unique_ptr<mongoc_uri_t, detail::Destroyer<mongoc_uri_t, mongoc_uri_destroy>>;
// A pool of clients sharing one view of the servers. Every client popped from it must
// be pushed back before it goes.
using PoolPtr =
    std::unique_ptr<mongoc_client_pool_t,
                    detail::Destroyer<mongoc_client_pool_t, mongoc_client_pool_destroy>>;
// A client of its own (single-threaded mode), not taken from a pool.
using ClientPtr =
    std::unique_ptr<mongoc_client_t, detail::Destroyer<mongoc_client_t, mongoc_client_destroy>>;
using DatabasePtr = std::unique_ptr<mongoc_database_t,
                                    detail::Destroyer<mongoc_database_t, mongoc_database_destroy>>;
using CollectionPtr =
    std::unique_ptr<mongoc_collection_t,
                    detail::Destroyer<mongoc_collection_t, mongoc_collection_destroy>>;
// Documents a cursor hands out stay valid until its next call of mongoc_cursor_next.
using CursorPtr =
    std::unique_ptr<mongoc_cursor_t, detail::Destroyer<mongoc_cursor_t, mongoc_cursor_destroy>>;
// A session must outlive the cursors made in it: their getMore and killCursors go in it.
using SessionPtr =
    std::unique_ptr<mongoc_client_session_t,
                    detail::Destroyer<mongoc_client_session_t, mongoc_client_session_destroy>>;
using ReadPrefsPtr =
    std::unique_ptr<mongoc_read_prefs_t,
                    detail::Destroyer<mongoc_read_prefs_t, mongoc_read_prefs_destroy>>;
using WriteConcernPtr =
    std::unique_ptr<mongoc_write_concern_t,
                    detail::Destroyer<mongoc_write_concern_t, mongoc_write_concern_destroy>>;
// A document on the heap, from bson_new, bson_copy or BCON_NEW.
using DocumentPtr = std::unique_ptr<bson_t, detail::Destroyer<bson_t, bson_destroy>>;

inline DocumentPtr NewDocument() { return DocumentPtr(bson_new()); }
inline DocumentPtr CopyDocument(const bson_t& doc) { return DocumentPtr(bson_copy(&doc)); }

// The reply document that many libmongoc calls fill in, whether they succeed or not.
// libmongoc initialises it; this owner destroys it. It stays in place (a bson_t may
// point into itself), so it is neither copied nor moved: Take() copies it out.
//
//   Reply reply;
//   bool ok = mongoc_client_command_simple(client, "admin", ping, nullptr, reply.out(), &e);
class Reply {
 public:
  Reply() = default;
  ~Reply() { bson_destroy(&doc_); }
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;

  // For libmongoc to fill in; whatever it held before is dropped.
  bson_t* out() {
    bson_destroy(&doc_);
    doc_ = BSON_INITIALIZER;
    return &doc_;
  }
  [[nodiscard]] const bson_t& get() const { return doc_; }
  [[nodiscard]] DocumentPtr Take() const { return CopyDocument(doc_); }

 private:
  bson_t doc_ = BSON_INITIALIZER;
};

// A client leased from a pool: popped when made, pushed back when the lease goes, on
// every way out, exceptions included. Making one opens no connection; the client
// connects on its first operation. Popping blocks while the pool has no client left
// to give (its maxPoolSize are all out).
//
// The pool must outlive the lease. A lease is used by one thread at a time; it may be
// moved to another thread.
class PooledClient {
 public:
  explicit PooledClient(mongoc_client_pool_t& pool)
      : pool_(&pool), client_(mongoc_client_pool_pop(&pool)) {}
  ~PooledClient() { Release(); }
  PooledClient(PooledClient&& other) noexcept
      : pool_(std::exchange(other.pool_, nullptr)),
        client_(std::exchange(other.client_, nullptr)) {}
  PooledClient& operator=(PooledClient&& other) noexcept {
    if (this != &other) {
      Release();
      pool_ = std::exchange(other.pool_, nullptr);
      client_ = std::exchange(other.client_, nullptr);
    }
    return *this;
  }
  PooledClient(const PooledClient&) = delete;
  PooledClient& operator=(const PooledClient&) = delete;

  // The leased client, valid while the lease lasts; null once moved from.
  [[nodiscard]] mongoc_client_t* get() const { return client_; }

 private:
  void Release() noexcept {
    if (client_ != nullptr) mongoc_client_pool_push(pool_, client_);
    client_ = nullptr;
  }

  mongoc_client_pool_t* pool_;
  mongoc_client_t* client_;
};

}  // namespace platform::mongo
