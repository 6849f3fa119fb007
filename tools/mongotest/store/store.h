// Store: the server's data, in memory. Namespaces ("db.collection") hold documents in
// insertion order, with an index of their _id for the duplicate check; cursors hold
// what a find has still to return.
//
// Thread-safety: every member may be called from any connection's thread. One mutex
// guards the collections and one the cursors; documents are immutable and shared, so
// filtering and sorting run on a snapshot outside the locks.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "tools/mongotest/bson/doc.h"
#include "tools/mongotest/error/command_error.h"
#include "tools/mongotest/query/matcher.h"

namespace mongotest {

struct WriteError {
  std::size_t index = 0;
  CommandError error;
  BsonPtr key_value;  // {_id: ...} of a duplicate
};

struct InsertResult {
  int32_t inserted = 0;
  std::vector<WriteError> errors;
};

// What a cursor hands out per batch.
struct Batch {
  std::vector<SharedDoc> docs;
  int64_t cursor_id = 0;  // 0 when the cursor is exhausted
};

class Store {
 public:
  // Documents without _id get an ObjectId in front. A document whose _id is taken, is
  // an array, or that nests more than 100 levels fails. With `ordered`, the first
  // failing document stops the rest.
  InsertResult Insert(const std::string& ns, std::span<const bson_t* const> docs, bool ordered);

  // The matching documents, in insertion order.
  std::vector<SharedDoc> Select(const std::string& ns, const Filter& filter) const;

  // Removes the documents that match, at most one when `just_one`; returns how many.
  int32_t Delete(const std::string& ns, const Filter& filter, bool just_one);

  // False when the namespace did not exist.
  bool Drop(const std::string& ns);

  // Hands out the first `first_batch` documents of `docs`; the rest stay behind a
  // cursor unless `single_batch`.
  Batch OpenCursor(const std::string& ns, std::vector<SharedDoc> docs, std::size_t first_batch,
                   bool single_batch);
  // The next batch of a cursor; `limit` 0 means all that fit in one reply.
  CommandError NextBatch(int64_t cursor_id, const std::string& ns, std::size_t limit, Batch& out);
  // False when no such cursor was open.
  bool KillCursor(int64_t cursor_id);

 private:
  struct Cursor {
    std::string ns;
    std::vector<SharedDoc> docs;
    std::size_t next = 0;
    std::chrono::steady_clock::time_point last_used;
  };

  // Drops cursors that no client has touched for ten minutes, as MongoDB does, so that
  // cursors which clients abandon do not pile up. Called with cursor_mutex_ held.
  void ExpireIdleCursors(std::chrono::steady_clock::time_point now);

  // Orders _id values as MongoDB's _id index does (numbers by value).
  struct IdLess {
    bool operator()(const bson_value_t& a, const bson_value_t& b) const;
  };
  struct Collection {
    std::vector<SharedDoc> docs;  // in insertion order
    // The _id of every document of `docs`: views into those documents, so an entry
    // goes before its document does.
    std::set<bson_value_t, IdLess> ids;
  };

  mutable std::mutex data_mutex_;
  std::unordered_map<std::string, Collection> collections_;

  std::mutex cursor_mutex_;
  std::map<int64_t, Cursor> cursors_;
  std::mt19937_64 cursor_ids_{std::random_device{}()};
  std::chrono::steady_clock::time_point last_sweep_{};
};

// Takes documents from the front of `docs` while their total size stays within a
// reply's 16 MB (at least one, and at most `limit` when `limit` > 0).
std::size_t BatchLength(std::span<const SharedDoc> docs, std::size_t limit);

}  // namespace mongotest
