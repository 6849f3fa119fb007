#include "x/kelvo/drv/mongodrv/executor.h"

#include <string>
#include <utility>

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

// Puts every entry of `inner` into `out` under prefix + "." + its key.
void PutPrefixed(M& out, const std::string& prefix, M inner) {
  for (auto& [key, value] : inner) {
    out.insert_or_assign(prefix + "." + key, std::move(value));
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

}  // namespace kelvo::mongodrv
