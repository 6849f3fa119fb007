#include "x/kelvo/drv/mongodrv/executor.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "platform/mongo/error.h"
#include "platform/mongo/handles.h"
#include "x/kelvo/drv/mongodrv/decode.h"
#include "x/kelvo/drv/mongodrv/encode.h"
#include "x/kelvo/drv/mongodrv/lower.h"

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

// The options of the find: {"sort": {name: 1 or -1, ...}, "skip": n, "limit": n}, each
// only when it asks for something.
Error FindOptions(const std::vector<std::string>& sort, std::int64_t skip, std::int64_t max,
                  DocumentPtr& opts) {
  opts = platform::mongo::NewDocument();
  if (!sort.empty()) {
    bson_t keys;
    bson_append_document_begin(opts.get(), "sort", -1, &keys);
    Error err;
    for (const std::string& key : sort) {
      const bool descending = !key.empty() && key.front() == '-';
      const std::string_view name = descending ? std::string_view(key).substr(1) : key;
      err = AppendValue(&keys, name, descending ? -1 : 1);
      if (err) break;
    }
    bson_append_document_end(opts.get(), &keys);
    if (err) return err;
  }
  if (skip > 0) bson_append_int64(opts.get(), "skip", -1, skip);
  if (max > 0) bson_append_int64(opts.get(), "limit", -1, max);
  return {};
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
  DocumentPtr opts;
  if (Error err = FindOptions(sort_, skip_, max_, opts)) return err;
  // libmongoc's cursor sends the find on its first mongoc_cursor_next and a getMore
  // for each batch after, in one implicit session at the server that answered the
  // find; destroyed before its end, it sends killCursors.
  const platform::mongo::CursorPtr cursor(
      mongoc_collection_find_with_opts(&coll_, FilterOf(filter), opts.get(), nullptr));
  const ListRestorer before(res);
  const bson_t* doc = nullptr;
  while (mongoc_cursor_next(cursor.get(), &doc)) {
    if (Error err = DecodeDocument(doc, res.Append())) {
      before.Restore();
      return err;
    }
  }
  if (Error err = platform::mongo::CursorError(*cursor)) {
    before.Restore();
    return err;
  }
  return {};
}

Error Executor::Delete() const {
  DocumentPtr filter;
  if (Error err = FilterDocument(filter_, filter)) return err;
  bson_error_t error;
  const bool ok = mongoc_collection_delete_many(&coll_, FilterOf(filter), nullptr, nullptr, &error);
  return platform::mongo::ToError(ok, error);
}

}  // namespace kelvo::mongodrv
