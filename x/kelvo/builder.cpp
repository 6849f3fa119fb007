#include "x/kelvo/builder.h"

#include <cstdint>
#include <utility>

namespace kelvo {

Builder::Builder(std::shared_ptr<Driver> driver, QueryParam data, Error failure)
    : driver_(std::move(driver)), data_(std::move(data)), failure_(std::move(failure)) {}

void Builder::Sort(std::span<const std::string_view> fields) {
  for (std::string_view field : fields) {
    // Only the first "-" is a direction: "--x" sorts on "-x", "-" on the empty name.
    if (field.starts_with('-')) {
      data_.Sort.push_back(Field{std::string(field.substr(1)), kDescending});
    } else {
      data_.Sort.push_back(Field{std::string(field), kAscending});
    }
  }
}

void Builder::Skip(std::int64_t n) { data_.Skip = n; }

void Builder::Max(std::int64_t n) { data_.Max = n; }

void Builder::Limit(std::int64_t fi, std::int64_t li) {
  data_.Skip = fi;
  // Stored even when it comes out 0 or negative; both mean "no maximum" to a driver.
  // The subtraction wraps instead of overflowing for positions near the ends of the range.
  if (li != 0) {
    data_.Max =
        static_cast<std::int64_t>(static_cast<std::uint64_t>(li) - static_cast<std::uint64_t>(fi));
  }
}

Error Builder::List(Destination& res) const {
  if (failure_) return failure_;
  return driver_->Query(data_, res);
}

Error Builder::Delete() const {
  // A sample that could not be made must never widen into "remove everything".
  if (failure_) return failure_;
  return driver_->Delete(data_);
}

std::int64_t Builder::Count() const {
  if (failure_) return -1;
  return driver_->Count(data_);
}

}  // namespace kelvo
