#include "core/user_service.h"

#include <memory>
#include <utility>

#include "x/kelvo/drv/mongodrv/mongodrv.h"
#include "x/kelvo/query.h"

namespace core {

usersvc::Service Session::UserService() const {
  // The driver borrows the collection: one block owns both, the driver declared last
  // so that it goes first, and the query holds the block through the driver.
  struct Bound {
    explicit Bound(platform::mongo::CollectionPtr collection)
        : users(std::move(collection)), driver(*users) {}
    platform::mongo::CollectionPtr users;
    kelvo::mongodrv::Driver driver;
  };
  auto bound = std::make_shared<Bound>(Collection(kDatabase, kUsers));
  std::shared_ptr<kelvo::Driver> driver(bound, &bound->driver);
  return usersvc::Service(kelvo::Query(std::move(driver)));
}

}  // namespace core
