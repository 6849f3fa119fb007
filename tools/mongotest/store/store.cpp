/*
 * Holds collections and cursors in memory, each behind its own mutex. Insert prepares its
 * documents before locking, then checks and adds them one at a time, keeping the list and the _id
 * index in step. Select copies the list of shared pointers and filters outside the lock.
 * OpenCursor takes such a result, returns the first batch and parks the rest, which NextBatch
 * hands out until the cursor is used up and erased. A cursor shares ownership of its documents, so
 * a later Delete or Drop does not alter what it returns.
 */
#include "tools/mongotest/store/store.h"

#include <algorithm>

#include <fmt/format.h>

#include "tools/mongotest/bson/depth.h"
#include "tools/mongotest/query/compare.h"
#include "tools/mongotest/wire/message.h"

namespace mongotest {
namespace {

// The stored form of an inserted document: _id first, generated when absent.
BsonPtr WithId(const bson_t& doc) {
  bson_iter_t iter;
  if (FindKey(doc, "_id", iter)) return CopyDoc(doc);
  BsonPtr stored = NewDoc();
  bson_oid_t oid;
  bson_oid_init(&oid, nullptr);
  bson_append_oid(stored.get(), "_id", 3, &oid);
  bson_concat(stored.get(), &doc);
  return stored;
}

// `out` is a view into `doc` and is valid only as long as its bytes are. False, with `out`
// untouched, when there is no _id.
bool IdOf(const bson_t& doc, bson_value_t& out) {
  bson_iter_t iter;
  if (!FindKey(doc, "_id", iter)) return false;
  out = *bson_iter_value(&iter);
  return true;
}

// MongoDB's text for a key in an E11000 message: { _id: "a" }.
std::string DupKeyText(const bson_value_t& id) {
  BsonPtr holder = NewDoc();
  AppendValue(*holder, "_id", id);
  std::string json = ToJson(*holder);
  // {"_id" : "a"} -> { _id: "a" }
  const std::string quoted = "\"_id\" : ";
  // Replaces only the first occurrence, which is the holder's own key, so the same text inside the
  // value is left as it is.
  if (auto at = json.find(quoted); at != std::string::npos)
    json.replace(at, quoted.size(), "_id: ");
  return json;
}

}  // namespace

std::size_t BatchLength(std::span<const SharedDoc> docs, std::size_t limit) {
  // Room for the reply's own fields beside the documents.
  constexpr std::size_t kBudget = static_cast<std::size_t>(wire::kMaxBsonObjectSize) - 16 * 1024;
  std::size_t count = 0;
  std::size_t bytes = 0;
  while (count < docs.size() && (limit == 0 || count < limit)) {
    bytes += docs[count]->len;
    // The first document is taken whatever its size, so a batch of a nonempty list is never empty
    // and a cursor always advances.
    if (count > 0 && bytes > kBudget) break;
    ++count;
  }
  return count;
}

// The index treats two ids as duplicates when neither sorts before the other, that is, when
// CompareValues gives 0.
bool Store::IdLess::operator()(const bson_value_t& a, const bson_value_t& b) const {
  return CompareValues(a, b) < 0;
}

InsertResult Store::Insert(const std::string& ns, std::span<const bson_t* const> docs,
                           bool ordered) {
  std::vector<BsonPtr> prepared;
  prepared.reserve(docs.size());
  // Copying and id generation happen before the lock is taken, to keep the locked section short.
  for (const bson_t* doc : docs) prepared.push_back(WithId(*doc));

  InsertResult result;
  std::lock_guard lock(data_mutex_);
  // Creates the namespace if it is new, even when no document ends up stored.
  Collection& collection = collections_[ns];
  for (std::size_t i = 0; i < prepared.size(); ++i) {
    bson_value_t id{};
    IdOf(*prepared[i], id);
    if (id.value_type == BSON_TYPE_ARRAY) {
      result.errors.push_back(
          {i, CommandError(ErrorCode::kBadValue, "can't use an array for _id"), nullptr});
      if (ordered) break;
      continue;
    }
    if (NestedDeeperThan(*prepared[i], kMaxStoredDepth, EmptyLevels::kSkip)) {
      result.errors.push_back(
          {i,
           CommandError(
               ErrorCode::kOverflow,
               fmt::format("cannot insert document because it exceeds {} levels of nesting",
                           kMaxStoredDepth)),
           nullptr});
      if (ordered) break;
      continue;
    }
    // Documents added earlier in this call are in the index already, so duplicates within one
    // batch are caught. With ids 1, 1, 2 an unordered insert stores two and reports index 1; an
    // ordered one stores the first and stops.
    if (collection.ids.contains(id)) {
      BsonPtr key = NewDoc();
      AppendValue(*key, "_id", id);
      result.errors.push_back(
          {i,
           CommandError(
               ErrorCode::kDuplicateKey,
               fmt::format("E11000 duplicate key error collection: {} index: _id_ dup key: {}", ns,
                           DupKeyText(id))),
           std::move(key)});
      if (ordered) break;
      continue;
    }
    SharedDoc stored = ShareDoc(std::move(prepared[i]));
    // Read again from the stored document, because the index entry has to view the bytes that
    // `docs` keeps alive.
    bson_value_t stored_id{};
    IdOf(*stored, stored_id);  // a view into the stored bytes, which stay put
    collection.ids.insert(stored_id);
    collection.docs.push_back(std::move(stored));
    ++result.inserted;
  }
  return result;
}

std::vector<SharedDoc> Store::Select(const std::string& ns, const Filter& filter) const {
  std::vector<SharedDoc> snapshot;
  {
    std::lock_guard lock(data_mutex_);
    auto found = collections_.find(ns);
    if (found == collections_.end()) return {};
    snapshot = found->second.docs;
  }
  // Runs on the copied pointers without the lock, so a slow filter does not hold up writers. The
  // order of the snapshot is kept.
  std::erase_if(snapshot, [&](const SharedDoc& doc) { return !filter.Matches(*doc); });
  return snapshot;
}

// Splits the list into kept and removed documents, preserving insertion order. Unlike Select it
// matches under the lock, so nothing can change between the test and the removal.
int32_t Store::Delete(const std::string& ns, const Filter& filter, bool just_one) {
  std::vector<SharedDoc> removed;  // freed after the lock is released
  std::lock_guard lock(data_mutex_);
  auto found = collections_.find(ns);
  if (found == collections_.end()) return 0;
  Collection& collection = found->second;
  std::vector<SharedDoc> kept;
  kept.reserve(collection.docs.size());
  for (SharedDoc& doc : collection.docs) {
    // An empty `removed` also tells that nothing was deleted yet, so with `just_one` every
    // document after the first match is kept.
    if ((!just_one || removed.empty()) && filter.Matches(*doc)) {
      bson_value_t id{};
      IdOf(*doc, id);
      // Must come while the document is still alive: the index entry and `id` both view its bytes.
      collection.ids.erase(id);
      removed.push_back(std::move(doc));
    } else {
      kept.push_back(std::move(doc));
    }
  }
  collection.docs = std::move(kept);
  return static_cast<int32_t>(removed.size());
}

bool Store::Drop(const std::string& ns) {
  Collection removed;  // freed after the lock is released
  std::lock_guard lock(data_mutex_);
  auto found = collections_.find(ns);
  if (found == collections_.end()) return false;
  removed = std::move(found->second);
  collections_.erase(found);
  return true;
}

Batch Store::OpenCursor(const std::string& ns, std::vector<SharedDoc> docs, std::size_t first_batch,
                        bool single_batch) {
  Batch batch;
  // Zero is handled apart because BatchLength reads a limit of 0 as no limit. A first batch of 0
  // over a nonempty list thus returns no documents but opens a cursor, unless `single_batch` is
  // set.
  const std::size_t length =
      first_batch == 0 ? 0 : BatchLength(docs, std::min(first_batch, docs.size()));
  for (std::size_t i = 0; i < length; ++i) batch.docs.push_back(docs[i]);
  if (single_batch || length == docs.size()) return batch;
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard lock(cursor_mutex_);
  ExpireIdleCursors(now);
  int64_t id = 0;
  do {
    // The shift clears the top bit, so the id is never negative. The loop draws again on 0, which
    // means "no cursor" in a Batch, and on an id in use.
    id = static_cast<int64_t>(cursor_ids_() >> 1);
  } while (id == 0 || cursors_.contains(id));
  cursors_.emplace(id, Cursor{ns, std::move(docs), length, now});
  batch.cursor_id = id;
  return batch;
}

CommandError Store::NextBatch(int64_t cursor_id, const std::string& ns, std::size_t limit,
                              Batch& out) {
  std::lock_guard lock(cursor_mutex_);
  auto found = cursors_.find(cursor_id);
  if (found == cursors_.end()) {
    return CommandError(ErrorCode::kCursorNotFound,
                        fmt::format("cursor id {} not found", cursor_id));
  }
  Cursor& cursor = found->second;
  cursor.last_used = std::chrono::steady_clock::now();
  if (cursor.ns != ns) {
    return CommandError(ErrorCode::kUnauthorized,
                        fmt::format("Requested getMore on namespace '{}', but cursor belongs to a "
                                    "different namespace {}",
                                    ns, cursor.ns));
  }
  const auto rest = std::span<const SharedDoc>(cursor.docs).subspan(cursor.next);
  const std::size_t length = BatchLength(rest, limit);
  out.docs.clear();
  for (std::size_t i = 0; i < length; ++i) out.docs.push_back(rest[i]);
  // With 5 documents and a first batch of 2, `next` starts at 2. A limit of 2 returns the third
  // and fourth and leaves 4; the next call returns the fifth and closes the cursor.
  cursor.next += length;
  if (cursor.next >= cursor.docs.size()) {
    // Ends the life of `cursor` and `rest`, so neither may be used after this; the batch holds its
    // own shared pointers.
    cursors_.erase(found);
    out.cursor_id = 0;
  } else {
    out.cursor_id = cursor_id;
  }
  return {};
}

void Store::ExpireIdleCursors(std::chrono::steady_clock::time_point now) {
  constexpr auto kIdleLimit = std::chrono::minutes(10);
  // Sweeps at most once a second, so that opening many cursors in a row does not scan the whole
  // map each time. Only OpenCursor calls this, so an idle cursor can outlast the limit until
  // another one is opened.
  if (now - last_sweep_ < std::chrono::seconds(1)) return;
  last_sweep_ = now;
  std::erase_if(cursors_,
                [&](const auto& entry) { return now - entry.second.last_used > kIdleLimit; });
}

bool Store::KillCursor(int64_t cursor_id) {
  std::lock_guard lock(cursor_mutex_);
  return cursors_.erase(cursor_id) > 0;
}

}  // namespace mongotest
