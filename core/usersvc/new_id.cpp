#include "core/usersvc/new_id.h"

#include <boost/uuid/entropy_error.hpp>
#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "platform/error/error.h"

namespace core::usersvc {

std::string NewID() {
  try {
    // Reads 16 bytes from the system's source (getrandom) on each call; a generator of
    // its own per call keeps this free of shared state.
    boost::uuids::random_generator generate;
    return boost::uuids::to_string(generate());
  } catch (const boost::uuids::entropy_error& e) {
    throw platform::Failure("random source failed: " + std::string(e.what()));
  }
}

}  // namespace core::usersvc
