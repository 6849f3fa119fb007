// count, and the aggregations that drivers send to count documents:
//   [{$match: filter}, {$sort}?, {$skip: n}?, {$limit: n}?, {$group: {_id: <any>, n: {$sum: 1}}}]
// Other stages are refused with an error rather than answered wrongly.
#include <fmt/format.h>

#include "tools/mongotest/command/fields.h"
#include "tools/mongotest/command/handlers.h"
#include "tools/mongotest/query/matcher.h"
#include "tools/mongotest/query/sort.h"

namespace mongotest {
namespace {

// Gives the refusals of Group and RunPipeline one wording; `what` completes the sentence sent to
// the client.
CommandError Unsupported(std::string_view what) {
  return CommandError(ErrorCode::kBadValue,
                      fmt::format("this test server does not support {}", what));
}

// Skips first and limits afterwards, so the limit counts the documents left by the skip: of 10
// documents, skip 3 and limit 5 keep the fourth to the eighth. A limit of 0 means no limit. Both
// numbers must be non-negative, as the casts to size_t would turn a negative one into a huge one;
// the callers refuse those beforehand.
void Slice(std::vector<SharedDoc>& docs, int64_t skip, int64_t limit) {
  // Erasing past the end is undefined, so a skip of 12 over 10 documents is capped at 10 and
  // leaves none.
  const auto skipped = std::min(docs.size(), static_cast<std::size_t>(skip));
  docs.erase(docs.begin(), docs.begin() + static_cast<std::ptrdiff_t>(skipped));
  if (limit > 0 && docs.size() > static_cast<std::size_t>(limit)) {
    docs.resize(static_cast<std::size_t>(limit));
  }
}

// {$group: {_id: <constant>, <name>: {$sum: <number>}}}: one result document that
// holds the constant under _id and the number of documents times the summand.
CommandError Group(const bson_t& spec, const std::vector<SharedDoc>& docs, BsonPtr& out) {
  out = NewDoc();
  bson_iter_t iter;
  bson_iter_init(&iter, &spec);
  while (bson_iter_next(&iter)) {
    const std::string_view key = IterKey(iter);
    if (key == "_id") {
      // A string that begins with '$' is a field path, whose value can differ by document, while
      // this function builds a single group. Index 0 exists for an empty string too: it is the
      // closing NUL.
      if (BSON_ITER_HOLDS_UTF8(&iter) && bson_iter_utf8(&iter, nullptr)[0] == '$') {
        return Unsupported("$group by a field");
      }
      AppendValue(*out, "_id", *bson_iter_value(&iter));
      continue;
    }
    bson_iter_t sum;
    // The order of the tests matters: recursing needs a document, and bson_iter_find moves `sum`
    // onto $sum, so that the last test and the code below read that value.
    if (!BSON_ITER_HOLDS_DOCUMENT(&iter) || !bson_iter_recurse(&iter, &sum) ||
        !bson_iter_find(&sum, "$sum") || !BSON_ITER_HOLDS_NUMBER(&sum)) {
      return Unsupported("$group accumulators other than {$sum: <number>}");
    }
    const int64_t total = bson_iter_as_int64(&sum) * static_cast<int64_t>(docs.size());
    // The type follows the size of the total: 3 documents with {$sum: 1} give an int32 3, while a
    // total of 2147483648 no longer fits and goes out as an int64.
    if (total >= INT32_MIN && total <= INT32_MAX) {
      AppendInt32(*out, key, static_cast<int32_t>(total));
    } else {
      AppendInt64(*out, key, total);
    }
  }
  return {};
}

// Applies the stages in pipeline order to `docs`, which holds the output of one stage and the
// input of the next. The collection is read once, and `selected` records that. On an error `docs`
// may hold an intermediate result, which the caller drops.
CommandError RunPipeline(const bson_t& pipeline, std::vector<SharedDoc>& docs, const Store& store,
                         const std::string& ns) {
  bool selected = false;
  bson_iter_t stage;
  bson_iter_init(&stage, &pipeline);
  while (bson_iter_next(&stage)) {
    DocView stage_doc;
    if (!BSON_ITER_HOLDS_DOCUMENT(&stage) || !stage_doc.Init(*bson_iter_value(&stage))) {
      return CommandError(ErrorCode::kTypeMismatch,
                          "Each element of the 'pipeline' array must be an object");
    }
    bson_iter_t op;
    if (!bson_iter_init(&op, &stage_doc.get()) || !bson_iter_next(&op)) {
      return CommandError(40323, "A pipeline stage object must contain exactly one field.");
    }
    const std::string_view name = IterKey(op);
    if (!selected) {
      // Every pipeline starts from the collection; a leading $match filters it.
      Filter filter;
      DocView match;
      if (name == "$match") {
        if (!BSON_ITER_HOLDS_DOCUMENT(&op) || !match.Init(*bson_iter_value(&op))) {
          return CommandError(15959, "the match filter must be an expression in an object");
        }
        if (CommandError err = Filter::Parse(match.get(), filter)) return err;
      }
      // When the first stage is not $match, the filter stays empty and the stage itself is still
      // handled below. A $match is finished here; a later one finds `selected` set and ends in the
      // refusal at the bottom.
      docs = store.Select(ns, filter);
      selected = true;
      if (name == "$match") continue;
    }
    DocView argument;
    if (name == "$sort" && BSON_ITER_HOLDS_DOCUMENT(&op) && argument.Init(*bson_iter_value(&op))) {
      std::vector<SortKey> keys;
      if (CommandError err = ParseSort(argument.get(), keys)) return err;
      SortDocuments(docs, keys);
    } else if ((name == "$skip" || name == "$limit") && BSON_ITER_HOLDS_NUMBER(&op)) {
      const int64_t n = bson_iter_as_int64(&op);
      // A $skip of 0 changes nothing, but a $limit of 0 has to be refused here, because Slice
      // would take it for no limit.
      if (n < 0 || (name == "$limit" && n == 0)) {
        return CommandError(15958, fmt::format("invalid argument to {} stage", name));
      }
      Slice(docs, name == "$skip" ? n : 0, name == "$limit" ? n : 0);
    } else if (name == "$group" && BSON_ITER_HOLDS_DOCUMENT(&op) &&
               argument.Init(*bson_iter_value(&op))) {
      if (docs.empty()) continue;  // no documents, no groups
      BsonPtr group;
      if (CommandError err = Group(argument.get(), docs, group)) return err;
      // The group replaces the documents it was built from, so a following $skip or $limit works
      // on this one result.
      docs = {ShareDoc(std::move(group))};
    } else {
      return Unsupported(fmt::format("the pipeline stage {}", name));
    }
  }
  // An empty pipeline never enters the loop and answers with the whole collection.
  if (!selected) docs = store.Select(ns, Filter());
  return {};
}

}  // namespace

// Checks every field it reads before it asks the store for documents. The reply counts what Slice
// leaves: 10 matches with skip 8 and limit 5 give n = 2.
BsonPtr Count(ServerContext& context, ClientSession&, const Command& command) {
  std::string ns;
  if (CommandError err = CollectionOf(command, ns)) return ErrorReply(err);
  DocView query;
  bool has_query = false;
  if (CommandError err = ReadDocument(command.doc, "query", query, has_query))
    return ErrorReply(err);
  Filter filter;
  if (has_query) {
    if (CommandError err = Filter::Parse(query.get(), filter)) return ErrorReply(err);
  }
  int64_t skip = 0;
  int64_t limit = 0;
  if (CommandError err = ReadCount(command.doc, "skip", skip)) return ErrorReply(err);
  if (CommandError err = ReadCount(command.doc, "limit", limit)) return ErrorReply(err);
  std::vector<SharedDoc> docs = context.store().Select(ns, filter);
  Slice(docs, skip, limit);
  BsonPtr reply = NewDoc();
  AppendInt32(*reply, "n", static_cast<int32_t>(docs.size()));
  AppendDouble(*reply, "ok", 1.0);
  return reply;
}

// Needs a `pipeline` array, even an empty one, and hands it to RunPipeline; the outcome goes out
// in the same cursor shape as that of Find, but no cursor is opened in the store.
BsonPtr Aggregate(ServerContext& context, ClientSession&, const Command& command) {
  std::string ns;
  if (CommandError err = CollectionOf(command, ns)) return ErrorReply(err);
  bson_iter_t iter;
  DocView pipeline;
  if (!FindKey(command.doc, "pipeline", iter) || !BSON_ITER_HOLDS_ARRAY(&iter) ||
      !pipeline.Init(*bson_iter_value(&iter))) {
    return ErrorReply(
        CommandError(ErrorCode::kFailedToParse,
                     "BSON field 'aggregate.pipeline' is missing but a required field"));
  }
  std::vector<SharedDoc> docs;
  if (CommandError err = RunPipeline(pipeline.get(), docs, context.store(), ns))
    return ErrorReply(err);
  Batch batch;
  batch.docs = std::move(docs);  // answered in one batch: results here are small
  return CursorReply(ns, batch, "firstBatch");
}

}  // namespace mongotest
