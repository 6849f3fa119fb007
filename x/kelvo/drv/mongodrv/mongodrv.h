// Driver: the query library's driver for one MongoDB collection.
//
//   platform::mongo::CollectionPtr users(
//       mongoc_client_get_collection(client.get(), "mgo-test", "users"));
//   kelvo::mongodrv::Driver driver(*users);
//   kelvo::Query q(driver);
//   kelvo::Error err = q.Find(kelvo::M{{"Name", "admin"}}).List(found);
//
// Listings and removals go through a fresh Executor each (executor.h). Records are
// stored and read under their fields' stored names (encode.h, decode.h). Failures are
// libmongoc's, unchanged, or the encoder's and decoder's, which name the field.
//
// The driver borrows the collection, which must outlive it (and so must the client it
// came from). A listing is libmongoc's find and cursor. Like the collection, a driver
// is used by one thread at a time.
#pragma once

#include <cstdint>
#include <span>

#include <mongoc/mongoc.h>

#include "x/kelvo/destination.h"
#include "x/kelvo/driver.h"
#include "x/kelvo/error.h"
#include "x/kelvo/query_param.h"
#include "x/kelvo/value.h"

namespace kelvo::mongodrv {

class Driver final : public kelvo::Driver {
 public:
  explicit Driver(mongoc_collection_t& coll) : coll_(coll) {}

  // The collection every operation uses.
  [[nodiscard]] mongoc_collection_t& Coll() const { return coll_; }

  // Always -1; neither reads `qp` nor asks the server.
  std::int64_t Count(const QueryParam& qp) override;
  // Removes every document that `qp.Samples` matches; sort, skip and max play no part.
  [[nodiscard]] Error Delete(const QueryParam& qp) override;
  // Stores `objs` in one insert call, even when there is nothing to store. An object
  // that is a list (a ValueList, a SampleList, or a std::vector of records, present
  // or not) stands for its elements, each one document; anything else is one
  // document, references followed, so a reference to a list is one document keyed by
  // position. Nothing is sent when an object cannot be a document or BSON cannot hold
  // a value in it.
  [[nodiscard]] Error Insert(std::span<const Value> objs) override;
  // Appends the matching documents, decoded, to `res`: sorted, skipped and limited as
  // `qp` says. On a failure `res` is as it was handed in.
  [[nodiscard]] Error Query(const QueryParam& qp, Destination& res) override;
  // Success, without looking at `obj`.
  [[nodiscard]] Error Schema(const Value& obj) override;

 private:
  mongoc_collection_t& coll_;
};

}  // namespace kelvo::mongodrv
