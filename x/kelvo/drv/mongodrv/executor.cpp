#include "x/kelvo/drv/mongodrv/executor.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/mongo/command_server.h"
#include "platform/mongo/error.h"
#include "platform/mongo/handles.h"
#include "x/kelvo/drv/mongodrv/decode.h"
#include "x/kelvo/drv/mongodrv/encode.h"
#include "x/kelvo/drv/mongodrv/lower.h"
#include "x/kelvo/drv/mongodrv/mongodrv.h"

namespace kelvo::mongodrv {

namespace {

using platform::reflect::ConstRef;
using platform::reflect::Kind;

// A plain map from text keys to Values carried in an Opaque counts as a nested map,
// the same as an M.
bool IsPlainSampleMap(const Opaque& o) {
  const platform::reflect::TypeInfo& type = o.type();
  return type.kind == Kind::kMap && type.map->key().kind == Kind::kText &&
         type.map->mapped().Is<Value>();
}

M SampleOfPlainMap(const Opaque& o) {
  M sample;
  platform::reflect::ForEachEntry(o.ref(), [&](ConstRef key, ConstRef value) {
    sample.insert_or_assign(std::string(key.type->scalar->read_text(key.ptr)),
                            *static_cast<const Value*>(value.ptr));
  });
  return sample;
}

using platform::mongo::DocumentPtr;

// The empty document, which matches everything: the filter of an operation without
// samples. Its bytes live inside the bson_t itself, so it owns nothing to free.
const bson_t* MatchAll() {
  static const bson_t empty = BSON_INITIALIZER;
  return &empty;
}

// The filter as BSON, in `doc`; an absent filter leaves `doc` empty and is MatchAll().
Error FilterDocument(const std::optional<M>& filter, DocumentPtr& doc) {
  doc.reset();
  if (!filter) return {};
  doc = platform::mongo::NewDocument();
  return EncodeDocument(Value(*filter), doc.get());
}

const bson_t* FilterOf(const DocumentPtr& doc) { return doc ? doc.get() : MatchAll(); }

// The find command: {"find": the collection, "filter": ..., "sort": {name: 1 or -1,
// ...}, "skip": n, "limit": n}, sort, skip and limit only when they ask for something.
Error FindCommand(const char* collection, const bson_t& filter,
                  const std::vector<std::string>& sort, std::int64_t skip, std::int64_t max,
                  DocumentPtr& command) {
  command = platform::mongo::NewDocument();
  bson_append_utf8(command.get(), "find", -1, collection, -1);
  bson_append_document(command.get(), "filter", -1, &filter);
  if (!sort.empty()) {
    bson_t keys;
    bson_append_document_begin(command.get(), "sort", -1, &keys);
    Error err;
    for (const std::string& key : sort) {
      const bool descending = !key.empty() && key.front() == '-';
      const std::string_view name = descending ? std::string_view(key).substr(1) : key;
      err = AppendValue(&keys, name, descending ? -1 : 1);
      if (err) break;
    }
    bson_append_document_end(command.get(), &keys);
    if (err) return err;
  }
  if (skip > 0) bson_append_int64(command.get(), "skip", -1, skip);
  if (max > 0) bson_append_int64(command.get(), "limit", -1, max);
  return {};
}

// An explicit session for one listing, so that the getMore commands after the find go
// in the find's session, as the server requires of a cursor. None when the server has
// no sessions; then neither command carries one.
platform::mongo::SessionPtr StartSession(mongoc_client_t& client) {
  return platform::mongo::SessionPtr(mongoc_client_start_session(&client, nullptr, nullptr));
}

// The options of the find and of the cursor that goes on from its reply: the session
// and, for the cursor, the server that holds it.
Error CommandOptions(const mongoc_client_session_t* session, std::uint32_t server,
                     DocumentPtr& opts) {
  opts = platform::mongo::NewDocument();
  bson_error_t error;
  if (session && !mongoc_client_session_append(session, opts.get(), &error)) {
    return platform::mongo::ToError(error);
  }
  if (server != 0) bson_append_int32(opts.get(), "serverId", -1, static_cast<std::int32_t>(server));
  return {};
}

// The reply's {"cursor": {"id": n, "ns": "db.coll", "firstBatch": [...]}}, found in
// place: `ns` and `documents` point into the reply and stay valid while it does.
struct FirstBatch {
  std::int64_t cursor_id = 0;
  std::string_view ns;
  bson_iter_t documents{};
};

// False when the reply is not of that shape.
bool ReadFirstBatch(const bson_t& reply, FirstBatch& out) {
  bson_iter_t it;
  bson_iter_t cursor;
  if (!bson_iter_init_find(&it, &reply, "cursor") || !BSON_ITER_HOLDS_DOCUMENT(&it) ||
      !bson_iter_recurse(&it, &cursor)) {
    return false;
  }
  bool has_id = false;
  bool has_batch = false;
  while (bson_iter_next(&cursor)) {
    const std::string_view key = bson_iter_key(&cursor);
    if (key == "id" && BSON_ITER_HOLDS_INT(&cursor)) {
      out.cursor_id = bson_iter_as_int64(&cursor);
      has_id = true;
    } else if (key == "ns" && BSON_ITER_HOLDS_UTF8(&cursor)) {
      std::uint32_t length = 0;
      const char* text = bson_iter_utf8(&cursor, &length);
      out.ns = std::string_view(text, length);
    } else if (key == "firstBatch" && BSON_ITER_HOLDS_ARRAY(&cursor) &&
               bson_iter_recurse(&cursor, &out.documents)) {
      has_batch = true;
    }
  }
  return has_id && has_batch;
}

// The batch element at `it` as a document over the reply's bytes, in `doc`. An element
// that is no document fails as a document that is not well-formed.
Error DocumentAt(const bson_iter_t& it, bson_t& doc) {
  std::uint32_t length = 0;
  const std::uint8_t* data = nullptr;
  if (BSON_ITER_HOLDS_DOCUMENT(&it)) bson_iter_document(&it, &length, &data);
  if (data == nullptr || !bson_init_static(&doc, data, length)) return NotWellFormedDocument();
  return {};
}

// libmongoc's cursor over `reply`, which it takes over.
platform::mongo::CursorPtr CursorFromReply(mongoc_client_t& client, DocumentPtr reply,
                                           const bson_t& opts) {
  return platform::mongo::CursorPtr(
      mongoc_cursor_new_from_command_reply_with_opts(&client, reply.release(), &opts));
}

// A libmongoc cursor that goes on where the first batch ends: its reply names the
// server's cursor with an empty first batch, so that its first mongoc_cursor_next
// sends a getMore. Destroyed early, it sends killCursors.
platform::mongo::CursorPtr CursorAfter(mongoc_client_t& client, const FirstBatch& first,
                                       const bson_t& opts) {
  DocumentPtr reply = platform::mongo::NewDocument();
  bson_t cursor;
  bson_t batch;
  bson_append_document_begin(reply.get(), "cursor", -1, &cursor);
  bson_append_int64(&cursor, "id", -1, first.cursor_id);
  bson_append_utf8(&cursor, "ns", -1, first.ns.data(), static_cast<int>(first.ns.size()));
  bson_append_array_begin(&cursor, "firstBatch", -1, &batch);
  bson_append_array_end(&cursor, &batch);
  bson_append_document_end(reply.get(), &cursor);
  bson_append_double(reply.get(), "ok", -1, 1.0);
  return CursorFromReply(client, std::move(reply), opts);
}

// The caller's list as it was handed in, to give it back so when a listing fails
// half-way: no partly filled list, and no partly decoded record, reaches the caller.
class ListRestorer {
 public:
  explicit ListRestorer(const Destination& res)
      : list_(res.list()),
        present_(list_.type->list->present(list_.ptr)),
        size_(list_.type->list->size(list_.ptr)) {}

  void Restore() const {
    const platform::reflect::ListOps& ops = *list_.type->list;
    if (!present_) {
      ops.reset(list_.ptr);
    } else {
      ops.truncate(list_.ptr, size_);
    }
  }

 private:
  platform::reflect::MutRef list_;
  bool present_;
  std::size_t size_;
};

// Puts every entry of `inner` into `out` under prefix + "." + its key.
void PutPrefixed(M& out, const std::string& prefix, M&& inner) {
  for (auto& [key, value] : inner) {
    out.insert_or_assign(std::string(prefix).append(".").append(key), std::move(value));
  }
}

}  // namespace

M hm2bm(const M& sample) {
  M result;
  for (const auto& [key, value] : sample) {
    const std::string lowered = Lower(key);
    if (const M* nested = value.If<M>()) {
      PutPrefixed(result, lowered, hm2bm(*nested));
    } else if (const auto* other = value.If<Opaque>(); other && IsPlainSampleMap(*other)) {
      PutPrefixed(result, lowered, hm2bm(SampleOfPlainMap(*other)));
    } else if (const auto* samples = value.If<SampleList>()) {
      SampleList documents;
      documents.reserve(samples->size());
      for (const M& element : *samples) {
        M document;
        PutPrefixed(document, lowered, hm2bm(element));
        documents.push_back(std::move(document));
      }
      result.insert_or_assign("$and", std::move(documents));
    } else {
      result.insert_or_assign(lowered, value);
    }
  }
  return result;
}

void Executor::Match(const std::vector<M>& samples) {
  if (samples.empty()) {
    filter_.reset();
    return;
  }
  if (samples.size() == 1) {
    filter_ = hm2bm(samples.front());
    return;
  }
  SampleList alternatives;
  alternatives.reserve(samples.size());
  for (const M& sample : samples) alternatives.push_back(hm2bm(sample));
  filter_ = M{{"$or", std::move(alternatives)}};
}

void Executor::Sort(const std::vector<Field>& fields) {
  std::vector<std::string> keys;
  keys.reserve(fields.size());
  for (const Field& field : fields) {
    const auto* code = field.Value.If<std::int64_t>();
    const bool descending = code && *code == kDescending;
    keys.push_back(descending ? "-" + Lower(field.Name) : Lower(field.Name));
  }
  if (!keys.empty()) sort_ = std::move(keys);
}

Error Executor::Retrieve(Destination& res) const {
  DocumentPtr filter;
  if (Error err = FilterDocument(filter_, filter)) return err;
  DocumentPtr command;
  if (Error err = FindCommand(mongoc_collection_get_name(&driver_.Coll()), *FilterOf(filter), sort_,
                              skip_, max_, command)) {
    return err;
  }
  const platform::mongo::SessionPtr session = StartSession(driver_.Client());
  DocumentPtr opts;
  if (Error err = CommandOptions(session.get(), 0, opts)) return err;
  // The find as a read command fetches a server stream once, where a find cursor
  // fetches one twice, and each fetch copies the server's description. The first
  // batch is read from the reply; only a cursor that the server keeps open gets a
  // libmongoc cursor, for the getMore and killCursors that follow.
  platform::mongo::ForgetCommandServer();
  platform::mongo::Reply reply;
  bson_error_t error;
  if (!mongoc_collection_read_command_with_opts(&driver_.Coll(), command.get(), nullptr, opts.get(),
                                                reply.out(), &error)) {
    return platform::mongo::ToError(error);
  }
  // A reply of another shape goes to libmongoc's cursor whole, which reads it or says
  // in its own words what is wrong with it.
  FirstBatch first;
  const bool parsed = ReadFirstBatch(reply.get(), first);
  platform::mongo::CursorPtr rest;
  if (!parsed || first.cursor_id != 0) {
    if (Error err = CommandOptions(session.get(), platform::mongo::LastCommandServer(), opts)) {
      return err;
    }
    rest = parsed ? CursorAfter(driver_.Client(), first, *opts)
                  : CursorFromReply(driver_.Client(), platform::mongo::CopyDocument(reply.get()),
                                    *opts);
  }
  const ListRestorer before(res);
  if (parsed) {
    bson_iter_t it = first.documents;
    while (bson_iter_next(&it)) {
      bson_t doc;
      Error err = DocumentAt(it, doc);
      if (!err) err = DecodeDocument(&doc, res.Append());
      if (err) {
        before.Restore();
        return err;
      }
    }
    // The batch's bytes ended the walk before its end: what was read is only a part.
    if (it.err_off != 0) {
      before.Restore();
      return NotWellFormedDocument();
    }
  }
  if (!rest) return {};
  const bson_t* doc = nullptr;
  while (mongoc_cursor_next(rest.get(), &doc)) {
    if (Error err = DecodeDocument(doc, res.Append())) {
      before.Restore();
      return err;
    }
  }
  if (Error err = platform::mongo::CursorError(*rest)) {
    before.Restore();
    return err;
  }
  return {};
}

Error Executor::Delete() const {
  DocumentPtr filter;
  if (Error err = FilterDocument(filter_, filter)) return err;
  bson_error_t error;
  const bool ok =
      mongoc_collection_delete_many(&driver_.Coll(), FilterOf(filter), nullptr, nullptr, &error);
  return platform::mongo::ToError(ok, error);
}

}  // namespace kelvo::mongodrv
