#include "core/session.h"

#include <memory>
#include <utility>

namespace core {

Session::Session(std::shared_ptr<mongoc_client_pool_t> pool)
    : pool_(std::move(pool)), client_(*pool_) {}

platform::mongo::CollectionPtr Session::Collection(const char* db, const char* name) const {
  return platform::mongo::CollectionPtr(mongoc_client_get_collection(client_.get(), db, name));
}

}  // namespace core
