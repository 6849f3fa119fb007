// The parameters of one query, as the builder hands them to a driver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "x/kelvo/value.h"

namespace kelvo {

// Sort directions as the builder stores them in Field::Value (64-bit signed).
inline constexpr std::int64_t kAscending = 3;
inline constexpr std::int64_t kDescending = 4;

// One sort entry.
struct Field {
  std::string Name;
  // The direction; the builder stores only kAscending or kDescending.
  kelvo::Value Value;

  friend bool operator==(const Field&, const Field&) = default;
};

struct QueryParam {
  // Alternatives, in the caller's order: a record matches when it matches any one.
  // Empty matches every record.
  std::vector<M> Samples;
  // Most significant first; empty leaves the order to the storage.
  std::vector<Field> Sort;
  // Largest number of records to return; 0 or less: no maximum.
  std::int64_t Max = 0;
  // Leading matches to pass over; 0 or less: none.
  std::int64_t Skip = 0;

  friend bool operator==(const QueryParam&, const QueryParam&) = default;
};

}  // namespace kelvo
