// The translation of samples into a MongoDB filter, and the Executor that carries out
// one listing or one removal.
//
//   hm2bm({{"Accounts", M{{"Kind", "email"}}}})   // {"accounts.kind": "email"}
//
//   Executor ex(driver.Coll()); // one per Query or Delete call
//   ex.Match(qp.Samples);       // absent, one document, or {"$or": [...]}
//   ex.Sort(qp.Sort);           // "-name" for descending, "name" otherwise
//   ex.set_skip(qp.Skip);
//   ex.set_max(qp.Max);
//   kelvo::Error err = ex.Retrieve(res);
//
// An Executor borrows the collection, which must outlive it, and is used by one thread
// at a time, as the collection is.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <mongoc/mongoc.h>

#include "x/kelvo/destination.h"
#include "x/kelvo/error.h"
#include "x/kelvo/query_param.h"
#include "x/kelvo/value.h"

namespace kelvo::mongodrv {

// One sample as a filter document: every key lower-cased, nested maps flattened into
// dotted keys ("accounts.data.email"), a list of samples under key K turned into
// {"$and": [...]} of its translated samples with "k." in front of their keys. Other
// values, general lists of values among them, pass unchanged. Where two entries come
// to the same key, one of them is kept. Never fails; `sample` is not changed.
[[nodiscard]] M hm2bm(const M& sample);

class Executor {
 public:
  explicit Executor(mongoc_collection_t& coll) : coll_(coll) {}

  // No samples: no filter (every document matches). One: its translation. More:
  // {"$or": [translations in sample order]}.
  void Match(const std::vector<M>& samples);
  // One key per entry, in order: "-" + lower-cased name when the entry's value is the
  // int64 kDescending, the lower-cased name otherwise.
  void Sort(const std::vector<Field>& fields);
  // 0 or less: none.
  void set_skip(std::int64_t n) { skip_ = n; }
  // 0 or less: no limit.
  void set_max(std::int64_t n) { max_ = n; }

  // Finds the matching documents in the sort order, within skip and max, and appends
  // one element decoded from each to `res`. On a failure of the server, the cursor or
  // the decoding, `res` is given back as it was handed in and the failure returned.
  [[nodiscard]] Error Retrieve(Destination& res) const;
  // Removes every matching document.
  [[nodiscard]] Error Delete() const;

  [[nodiscard]] const std::optional<M>& filter() const { return filter_; }
  [[nodiscard]] const std::vector<std::string>& sort() const { return sort_; }
  [[nodiscard]] std::int64_t skip() const { return skip_; }
  [[nodiscard]] std::int64_t max() const { return max_; }

 private:
  mongoc_collection_t& coll_;
  std::optional<M> filter_;
  std::vector<std::string> sort_;
  std::int64_t skip_ = 0;
  std::int64_t max_ = 0;
};

}  // namespace kelvo::mongodrv
