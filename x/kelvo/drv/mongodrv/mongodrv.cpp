/*
 * Turns the calls of the query library into libmongoc calls on one borrowed collection. Delete and
 * Query load a fresh Executor from the QueryParam and hand the work to it, so no filter or order
 * carries over from one call to the next. Insert gathers BSON in Documents first and makes its one
 * call only when every object has been encoded.
 */
#include "x/kelvo/drv/mongodrv/mongodrv.h"

#include <vector>

#include "platform/mongo/error.h"
#include "platform/mongo/handles.h"
#include "x/kelvo/drv/mongodrv/encode.h"
#include "x/kelvo/drv/mongodrv/executor.h"

namespace kelvo::mongodrv {

namespace {

using platform::mongo::DocumentPtr;
using platform::reflect::ConstRef;
using platform::reflect::Kind;

// Owns the encoded documents and keeps beside them the array of plain pointers that libmongoc
// takes; both vectors grow together, in insertion order.
class Documents {
 public:
  template <class Thing>
  Error Add(const Thing& thing) {
    DocumentPtr doc = platform::mongo::NewDocument();
    if (Error err = EncodeDocument(thing, doc.get())) return err;
    // Taken before the move below. Moving the owner leaves the document at its address, so the
    // view stays good while both vectors grow.
    views_.push_back(doc.get());
    owners_.push_back(std::move(doc));
    return {};
  }

  // An object that is a list gives one document per element; anything else is one.
  Error AddObject(const Value& obj) {
    if (const auto* samples = obj.If<SampleList>()) {
      for (const M& sample : *samples) {
        if (Error err = Add(Value(sample))) return err;
      }
      return {};
    }
    if (const auto* values = obj.If<ValueList>()) {
      for (const Value& value : *values) {
        if (Error err = Add(value)) return err;
      }
      return {};
    }
    // Lists of fixed size and references to lists miss this branch and end as one document keyed
    // by position. An absent list has size 0 and adds nothing.
    if (const auto* other = obj.If<Opaque>();
        other && other->type().kind == Kind::kList && !other->type().list->fixed) {
      const ConstRef list = other->ref();
      const platform::reflect::ListOps& ops = *list.type->list;
      for (std::size_t i = 0; i < ops.size(list.ptr); ++i) {
        if (Error err = Add(ConstRef{&ops.element(), ops.at(list.ptr, i)})) return err;
      }
      return {};
    }
    return Add(obj);
  }

  // Never null: libmongoc aborts the process on a null array, also for no documents.
  [[nodiscard]] const bson_t** data() { return views_.empty() ? none_ : views_.data(); }
  [[nodiscard]] std::size_t size() const { return views_.size(); }

 private:
  std::vector<DocumentPtr> owners_;
  std::vector<const bson_t*> views_;
  const bson_t* none_[1] = {nullptr};
};

}  // namespace

std::int64_t Driver::Count(const QueryParam& /*qp*/) { return -1; }

Error Driver::Delete(const QueryParam& qp) {
  Executor ex(coll_);
  ex.Match(qp.Samples);
  return ex.Delete();
}

Error Driver::Insert(std::span<const Value> objs) {
  Documents documents;
  for (const Value& obj : objs) {
    if (Error err = documents.AddObject(obj)) return err;
  }
  bson_error_t error;
  const bool ok = mongoc_collection_insert_many(&coll_, documents.data(), documents.size(), nullptr,
                                                nullptr, &error);
  return platform::mongo::ToError(ok, error);
}

Error Driver::Query(const QueryParam& qp, Destination& res) {
  Executor ex(coll_);
  ex.Match(qp.Samples);
  ex.Sort(qp.Sort);
  ex.set_skip(qp.Skip);
  ex.set_max(qp.Max);
  return ex.Retrieve(res);
}

Error Driver::Schema(const Value& /*obj*/) { return {}; }

}  // namespace kelvo::mongodrv
