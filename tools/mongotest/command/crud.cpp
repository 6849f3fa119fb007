// find, getMore, killCursors, insert, delete and drop.
#include <deque>

#include <fmt/format.h>

#include "tools/mongotest/command/fields.h"
#include "tools/mongotest/command/handlers.h"
#include "tools/mongotest/query/matcher.h"
#include "tools/mongotest/query/sort.h"

namespace mongotest {
namespace {

// MongoDB's first batch when the client names no batch size.
constexpr std::size_t kDefaultFirstBatch = 101;

// The documents of an array field, as views into the command.
CommandError ReadDocuments(const bson_t& doc, std::string_view key, std::deque<DocView>& out) {
  // A deque keeps its elements in place as it grows, so a reference to a view stays good while
  // more are added. On an error `out` may be partly filled; the callers return without reading it.
  bson_iter_t iter;
  DocView list;
  if (!FindKey(doc, key, iter) || !BSON_ITER_HOLDS_ARRAY(&iter) ||
      !list.Init(*bson_iter_value(&iter))) {
    return CommandError(ErrorCode::kFailedToParse,
                        fmt::format("BSON field '{}' is missing but a required field", key));
  }
  bson_iter_t element;
  bson_iter_init(&element, &list.get());
  while (bson_iter_next(&element)) {
    // The view is created inside the condition, so an element of another type adds none, and one
    // whose Init fails ends the whole command.
    if (!BSON_ITER_HOLDS_DOCUMENT(&element) ||
        !out.emplace_back().Init(*bson_iter_value(&element))) {
      return CommandError(ErrorCode::kTypeMismatch,
                          fmt::format("BSON field '{}' must hold objects", key));
    }
  }
  if (out.empty()) {
    return CommandError(16, "Write batch sizes must be between 1 and 100000. Got 0 operations.");
  }
  return {};
}

// `slot` is the place in the writeErrors array, while error.index is the place of the failed
// operation in the client's batch: if operations 2 and 5 fail, the slots are 0 and 1 and the
// indexes 2 and 5. `entry` is built inside `errors`, which must not be appended to until the entry
// is ended.
void AppendWriteError(bson_t& errors, std::size_t slot, const WriteError& error) {
  bson_t entry;
  const std::string key = ArrayKey(slot);
  bson_append_document_begin(&errors, key.c_str(), KeyLength(key), &entry);
  AppendInt32(entry, "index", static_cast<int32_t>(error.index));
  AppendInt32(entry, "code", error.error.code);
  // Only an error that carries a key value gets these two fields; the errors that Delete records
  // pass null and go without them.
  if (error.key_value) {
    BsonPtr pattern = NewDoc();
    AppendInt32(*pattern, "_id", 1);
    AppendDocument(entry, "keyPattern", *pattern);
    AppendDocument(entry, "keyValue", *error.key_value);
  }
  AppendString(entry, "errmsg", error.error.message);
  bson_append_document_end(&errors, &entry);
}

// Failed operations do not make the command fail: the reply still says ok 1, and the client finds
// them in writeErrors, which is left out when there are none.
BsonPtr WriteReply(int32_t n, const std::vector<WriteError>& errors) {
  BsonPtr reply = NewDoc();
  AppendInt32(*reply, "n", n);
  if (!errors.empty()) {
    bson_t list;
    bson_append_array_begin(reply.get(), "writeErrors", -1, &list);
    for (std::size_t i = 0; i < errors.size(); ++i) AppendWriteError(list, i, errors[i]);
    bson_append_array_end(reply.get(), &list);
  }
  AppendDouble(*reply, "ok", 1.0);
  return reply;
}

}  // namespace

// Parses and checks all options first, then selects, sorts, skips and limits, and leaves the
// batching to the store's cursor.
BsonPtr Find(ServerContext& context, ClientSession&, const Command& command) {
  std::string ns;
  if (CommandError err = CollectionOf(command, ns)) return ErrorReply(err);

  DocView filter_doc;
  DocView sort_doc;
  bool has_filter = false;
  bool has_sort = false;
  if (CommandError err = ReadDocument(command.doc, "filter", filter_doc, has_filter))
    return ErrorReply(err);
  if (CommandError err = ReadDocument(command.doc, "sort", sort_doc, has_sort))
    return ErrorReply(err);
  Filter filter;
  if (has_filter) {
    if (CommandError err = Filter::Parse(filter_doc.get(), filter)) return ErrorReply(err);
  }
  std::vector<SortKey> sort;
  if (has_sort) {
    if (CommandError err = ParseSort(sort_doc.get(), sort)) return ErrorReply(err);
  }
  int64_t skip = 0;
  int64_t limit = 0;
  int64_t batch_size = 0;
  bool has_batch_size = false;
  if (CommandError err = ReadCount(command.doc, "skip", skip)) return ErrorReply(err);
  if (CommandError err = ReadCount(command.doc, "limit", limit)) return ErrorReply(err);
  if (CommandError err = ReadCount(command.doc, "batchSize", batch_size, &has_batch_size)) {
    return ErrorReply(err);
  }
  const bool single_batch = ReadBool(command.doc, "singleBatch", false);

  // Sorting has to come before skip and limit, as they pick documents by their place in the sorted
  // result. With 250 matches, skip 10 and limit 200, 240 are left by the skip and 200 go to the
  // cursor.
  std::vector<SharedDoc> docs = context.store().Select(ns, filter);
  SortDocuments(docs, sort);
  const auto skipped = std::min(docs.size(), static_cast<std::size_t>(skip));
  docs.erase(docs.begin(), docs.begin() + static_cast<std::ptrdiff_t>(skipped));
  if (limit > 0 && docs.size() > static_cast<std::size_t>(limit)) {
    docs.resize(static_cast<std::size_t>(limit));
  }
  // An explicit batchSize of 0 is kept as 0 and differs from a missing one, which gives 101; hence
  // the flag instead of a test for zero.
  const std::size_t first_batch =
      has_batch_size ? static_cast<std::size_t>(batch_size) : kDefaultFirstBatch;
  const Batch batch = context.store().OpenCursor(ns, std::move(docs), first_batch, single_batch);
  return CursorReply(ns, batch, "firstBatch");
}

// Here the first field holds the cursor id and not the collection name, so CollectionOf cannot be
// used and the namespace is put together from `collection`.
BsonPtr GetMore(ServerContext& context, ClientSession&, const Command& command) {
  bson_iter_t iter;
  // The id must be an int64, the type in which CursorReply sends it; an int32 of the same value is
  // refused.
  if (!FindKey(command.doc, "getMore", iter) || !BSON_ITER_HOLDS_INT64(&iter)) {
    return ErrorReply(
        CommandError(ErrorCode::kTypeMismatch,
                     "BSON field 'getMore.getMore' is the wrong type, expected type 'long'"));
  }
  const int64_t cursor_id = bson_iter_int64(&iter);
  bson_iter_t collection;
  if (!FindKey(command.doc, "collection", collection) || !BSON_ITER_HOLDS_UTF8(&collection)) {
    return ErrorReply(
        CommandError(ErrorCode::kFailedToParse,
                     "BSON field 'getMore.collection' is missing but a required field"));
  }
  const std::string ns = command.db + "." + bson_iter_utf8(&collection, nullptr);
  // Stays 0 when the client names no batchSize, and the store receives that 0; the default of Find
  // is not applied.
  int64_t batch_size = 0;
  if (CommandError err = ReadCount(command.doc, "batchSize", batch_size)) return ErrorReply(err);
  Batch batch;
  if (CommandError err =
          context.store().NextBatch(cursor_id, ns, static_cast<std::size_t>(batch_size), batch)) {
    return ErrorReply(err);
  }
  return CursorReply(ns, batch, "nextBatch");
}

// Tries each id on its own and sorts it into one of two arrays by what the store answers, so an id
// without a cursor is reported and is not an error.
BsonPtr KillCursors(ServerContext& context, ClientSession&, const Command& command) {
  std::string ns;
  if (CommandError err = CollectionOf(command, ns)) return ErrorReply(err);
  bson_iter_t iter;
  DocView ids;
  if (!FindKey(command.doc, "cursors", iter) || !BSON_ITER_HOLDS_ARRAY(&iter) ||
      !ids.Init(*bson_iter_value(&iter))) {
    return ErrorReply(
        CommandError(ErrorCode::kFailedToParse,
                     "BSON field 'killCursors.cursors' is missing but a required field"));
  }
  BsonPtr killed = NewDoc();
  BsonPtr not_found = NewDoc();
  std::size_t killed_count = 0;
  std::size_t not_found_count = 0;
  bson_iter_t id;
  bson_iter_init(&id, &ids.get());
  while (bson_iter_next(&id)) {
    if (!BSON_ITER_HOLDS_INT64(&id)) {
      return ErrorReply(CommandError(ErrorCode::kTypeMismatch, "cursor ids must be longs"));
    }
    const int64_t value = bson_iter_int64(&id);
    if (context.store().KillCursor(value)) {
      // Each array has its own counter, because the keys of a BSON array run from "0" without
      // gaps: if ids 7, 8 and 9 are given and only 8 is unknown, killed holds 7 and 9 under "0"
      // and "1", and not_found holds 8 under "0".
      AppendInt64(*killed, ArrayKey(killed_count++), value);
    } else {
      AppendInt64(*not_found, ArrayKey(not_found_count++), value);
    }
  }
  BsonPtr reply = NewDoc();
  BsonPtr empty = NewDoc();
  AppendArray(*reply, "cursorsKilled", *killed);
  AppendArray(*reply, "cursorsNotFound", *not_found);
  AppendArray(*reply, "cursorsAlive", *empty);
  AppendArray(*reply, "cursorsUnknown", *empty);
  AppendDouble(*reply, "ok", 1.0);
  return reply;
}

BsonPtr Insert(ServerContext& context, ClientSession&, const Command& command) {
  std::string ns;
  if (CommandError err = CollectionOf(command, ns)) return ErrorReply(err);
  std::deque<DocView> docs;
  if (CommandError err = ReadDocuments(command.doc, "documents", docs)) return ErrorReply(err);
  // The pointers lead to the views in `docs`, which therefore has to outlive the call to the
  // store. They are taken once the list is complete.
  std::vector<const bson_t*> pointers;
  pointers.reserve(docs.size());
  for (const DocView& doc : docs) pointers.push_back(&doc.get());
  const InsertResult result =
      context.store().Insert(ns, pointers, ReadBool(command.doc, "ordered", true));
  return WriteReply(result.inserted, result.errors);
}

// Runs the deletes one by one and collects their errors by index. If the second of three is
// malformed, an ordered batch keeps the removals of the first and stops, while an unordered one
// goes on to the third.
BsonPtr Delete(ServerContext& context, ClientSession&, const Command& command) {
  std::string ns;
  if (CommandError err = CollectionOf(command, ns)) return ErrorReply(err);
  std::deque<DocView> deletes;
  if (CommandError err = ReadDocuments(command.doc, "deletes", deletes)) return ErrorReply(err);
  const bool ordered = ReadBool(command.doc, "ordered", true);
  int32_t removed = 0;
  std::vector<WriteError> errors;
  for (std::size_t i = 0; i < deletes.size(); ++i) {
    const bson_t& spec = deletes[i].get();
    DocView query;
    bool has_query = false;
    int64_t limit = 0;
    bool has_limit = false;
    // From here each step runs only while `err` is empty, so the first error is the one reported,
    // and a missing `q` is never parsed as a filter.
    CommandError err = ReadDocument(spec, "q", query, has_query);
    if (!err && !has_query) {
      err = CommandError(ErrorCode::kFailedToParse,
                         "BSON field 'delete.deletes.q' is missing but a required field");
    }
    if (!err) err = ReadCount(spec, "limit", limit, &has_limit);
    // The limit must be given, and as ReadCount has refused negative numbers, only values above 1
    // are left to reject. 0 removes all matches, 1 a single one.
    if (!err && (!has_limit || limit > 1)) {
      err = CommandError(
          ErrorCode::kFailedToParse,
          fmt::format("The limit field in delete objects must be 0 or 1. Got {}", limit));
    }
    Filter filter;
    if (!err) err = Filter::Parse(query.get(), filter);
    if (err) {
      errors.push_back({i, std::move(err), nullptr});
      if (ordered) break;
      continue;
    }
    removed += context.store().Delete(ns, filter, limit == 1);
  }
  return WriteReply(removed, errors);
}

BsonPtr Drop(ServerContext& context, ClientSession&, const Command& command) {
  std::string ns;
  if (CommandError err = CollectionOf(command, ns)) return ErrorReply(err);
  if (!context.store().Drop(ns)) {
    // The server option decides whether dropping a missing collection counts as success; that
    // reply lacks the nIndexesWas and ns of a real drop.
    if (context.options().drop_missing_ok) return OkReply();
    return ErrorReply(CommandError(ErrorCode::kNamespaceNotFound, "ns not found"));
  }
  BsonPtr reply = NewDoc();
  AppendInt32(*reply, "nIndexesWas", 1);
  AppendString(*reply, "ns", ns);
  AppendDouble(*reply, "ok", 1.0);
  return reply;
}

}  // namespace mongotest
