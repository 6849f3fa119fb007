/*
 * Turns a sort document into a list of keys and reorders documents by them. ParseSort reads the
 * keys in document order, which is their order of precedence. SortDocuments then reduces each
 * document to one value per key through SortValue, sorts indices by those values, and finally
 * moves the documents into place. The values are views, so the documents must stay alive until the
 * comparisons are over.
 */
#include "tools/mongotest/query/sort.h"

#include <algorithm>
#include <numeric>

#include "tools/mongotest/query/compare.h"
#include "tools/mongotest/query/path.h"

namespace mongotest {
namespace {

// Accepts 1 or -1 in any of three numeric types, so 1, a 64-bit 1 and 1.0 mean the same.
// `descending` is written only on success.
bool DirectionOf(const bson_iter_t& iter, bool& descending) {
  double direction = 0;
  switch (bson_iter_type(&iter)) {
    case BSON_TYPE_INT32:
      direction = bson_iter_int32(&iter);
      break;
    case BSON_TYPE_INT64:
      direction = static_cast<double>(bson_iter_int64(&iter));
      break;
    case BSON_TYPE_DOUBLE:
      direction = bson_iter_double(&iter);
      break;
    default:
      return false;
  }
  // NaN differs from both numbers and is refused here as well.
  if (direction != 1.0 && direction != -1.0) return false;
  descending = direction < 0;
  return true;
}

bson_value_t NullValue() {
  bson_value_t value{};
  value.value_type = BSON_TYPE_NULL;
  return value;
}

bson_value_t UndefinedValue() {
  bson_value_t value{};
  value.value_type = BSON_TYPE_UNDEFINED;
  return value;
}

// The one value a document sorts by for one key.
bson_value_t SortValue(const bson_t& doc, const SortKey& key) {
  // ResolvePath sets `missing` whenever it finds no values, and an empty array below adds a
  // stand-alone entry, so `candidates` is never empty and the dereference at the end is valid.
  const PathValues found = ResolvePath(doc, key.path);
  std::vector<bson_value_t> candidates;
  // Null competes with the values that were found: for a.b in {"a": [{"b": 1}, {"c": 1}]} the
  // candidates are null and 1, so ascending picks null and descending picks 1.
  if (found.missing) candidates.push_back(NullValue());
  for (const bson_value_t& value : found.values) {
    DocView array;
    if (value.value_type != BSON_TYPE_ARRAY || !array.Init(value)) {
      candidates.push_back(value);
      continue;
    }
    bson_iter_t iter;
    bson_iter_init(&iter, &array.get());
    bool any = false;
    while (bson_iter_next(&iter)) {
      candidates.push_back(*bson_iter_value(&iter));
      any = true;
    }
    if (!any) candidates.push_back(UndefinedValue());  // [] sorts before null
  }
  auto less = [](const bson_value_t& a, const bson_value_t& b) { return CompareValues(a, b) < 0; };
  return key.descending ? *std::max_element(candidates.begin(), candidates.end(), less)
                        : *std::min_element(candidates.begin(), candidates.end(), less);
}

}  // namespace

// Appends to `out` without clearing it; on an error the keys read before the bad one remain there.
CommandError ParseSort(const bson_t& spec, std::vector<SortKey>& out) {
  bson_iter_t iter;
  if (!bson_iter_init(&iter, &spec)) return CommandError(ErrorCode::kBadValue, "malformed sort");
  while (bson_iter_next(&iter)) {
    SortKey key{std::string(IterKey(iter)), false};
    if (!DirectionOf(iter, key.descending)) {
      return CommandError(15974, "Illegal key in $sort: " + key.path +
                                     ": $sort key ordering must be 1 (for ascending) or -1 (for "
                                     "descending)");
    }
    out.push_back(std::move(key));
  }
  return {};
}

void SortDocuments(std::vector<SharedDoc>& docs, const std::vector<SortKey>& keys) {
  if (keys.empty() || docs.size() < 2) return;
  // Sort values are views into the documents, which stay alive in `docs`.
  std::vector<std::vector<bson_value_t>> values(docs.size());
  // Resolved once per document and key, so that the comparisons need not walk the paths again.
  for (std::size_t i = 0; i < docs.size(); ++i) {
    for (const SortKey& key : keys) values[i].push_back(SortValue(*docs[i], key));
  }
  std::vector<std::size_t> order(docs.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    for (std::size_t k = 0; k < keys.size(); ++k) {
      const int by_key = CompareValues(values[a][k], values[b][k]);
      // Descending flips the test instead of negating the result, so equal values go on to the
      // next key and full ties return false, as a strict ordering requires.
      if (by_key != 0) return keys[k].descending ? by_key > 0 : by_key < 0;
    }
    return false;
  });
  std::vector<SharedDoc> sorted;
  sorted.reserve(docs.size());
  // Each index occurs exactly once in `order`, so no document is moved from twice.
  for (std::size_t index : order) sorted.push_back(std::move(docs[index]));
  docs = std::move(sorted);
}

}  // namespace mongotest
