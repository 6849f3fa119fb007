/*
 * Reads the fields that command handlers share out of a command document and builds the cursor
 * reply. The readers return an empty error on success and put the value in an out parameter, so a
 * handler checks the error first and the value afterwards. Optional fields that are absent are no
 * error.
 */
#include "tools/mongotest/command/fields.h"

#include <fmt/format.h>

namespace mongotest {

// The collection name is the value of the command's first field: {"find": "users"} run in database
// "test" gives "test.users". `ns` is set only on success.
CommandError CollectionOf(const Command& command, std::string& ns) {
  bson_iter_t iter;
  if (!bson_iter_init(&iter, &command.doc) || !bson_iter_next(&iter) ||
      !BSON_ITER_HOLDS_UTF8(&iter)) {
    return CommandError(
        ErrorCode::kInvalidNamespace,
        fmt::format("collection name has invalid type {}",
                    bson_iter_type(&iter) == BSON_TYPE_EOD ? "missing" : "non-string"));
  }
  const std::string_view name = bson_iter_utf8(&iter, nullptr);
  if (name.empty())
    return CommandError(ErrorCode::kInvalidNamespace, "Invalid namespace specified");
  ns = command.db + "." + std::string(name);
  return {};
}

// A non-negative count field; `found` tells whether it was there at all.
CommandError ReadCount(const bson_t& doc, std::string_view key, int64_t& out, bool* found) {
  bson_iter_t iter;
  if (found) *found = false;
  // A missing field leaves `out` alone, so the value the caller put there serves as the default.
  if (!FindKey(doc, key, iter)) return {};
  if (!BSON_ITER_HOLDS_NUMBER(&iter)) {
    return CommandError(ErrorCode::kTypeMismatch,
                        fmt::format("BSON field '{}' is the wrong type, expected a number", key));
  }
  // Drivers may send counts as doubles, so 5.0 is taken as 5.
  out = bson_iter_as_int64(&iter);
  if (out < 0) {
    return CommandError(
        51024, fmt::format("BSON field '{}' value must be >= 0, actual value '{}'", key, out));
  }
  if (found) *found = true;
  return {};
}

// Converts instead of checking the type, so a number 1 reads as true; `fallback` applies only when
// the field is absent.
bool ReadBool(const bson_t& doc, std::string_view key, bool fallback) {
  bson_iter_t iter;
  return FindKey(doc, key, iter) ? bson_iter_as_bool(&iter) : fallback;
}

// An optional sub-document; an error when present with another type.
CommandError ReadDocument(const bson_t& doc, std::string_view key, DocView& out, bool& found) {
  bson_iter_t iter;
  // `found` is true even when the type is wrong, so it means a usable `out` only together with an
  // empty error.
  found = FindKey(doc, key, iter);
  if (!found) return {};
  if (!BSON_ITER_HOLDS_DOCUMENT(&iter) || !out.Init(*bson_iter_value(&iter))) {
    return CommandError(
        ErrorCode::kTypeMismatch,
        fmt::format("BSON field '{}' is the wrong type, expected type 'object'", key));
  }
  return {};
}

// Nests the batch array in the cursor document and that in the reply; each child must be ended
// before its parent is appended to again. `batch_name` is firstBatch or nextBatch, depending on
// the command.
BsonPtr CursorReply(const std::string& ns, const Batch& batch, std::string_view batch_name) {
  BsonPtr reply = NewDoc();
  bson_t cursor;
  bson_append_document_begin(reply.get(), "cursor", -1, &cursor);
  bson_t docs;
  bson_append_array_begin(&cursor, batch_name.data(), KeyLength(batch_name), &docs);
  for (std::size_t i = 0; i < batch.docs.size(); ++i) {
    AppendDocument(docs, ArrayKey(i), *batch.docs[i]);
  }
  bson_append_array_end(&cursor, &docs);
  AppendInt64(cursor, "id", batch.cursor_id);
  AppendString(cursor, "ns", ns);
  bson_append_document_end(reply.get(), &cursor);
  AppendDouble(*reply, "ok", 1.0);
  return reply;
}

}  // namespace mongotest
