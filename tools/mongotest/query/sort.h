// Sorting documents by a sort document ({name: 1, age: -1}) in BSON comparison
// order. A field holding an array sorts by its smallest element ascending and by its
// largest descending; a missing field sorts as null. Ties keep insertion order.
#pragma once

#include <string>
#include <vector>

#include <bson/bson.h>

#include "tools/mongotest/bson/doc.h"
#include "tools/mongotest/error/command_error.h"

namespace mongotest {

struct SortKey {
  std::string path;
  bool descending = false;
};

// Reads {path: 1 | -1, ...}; fails as MongoDB does for any other direction.
CommandError ParseSort(const bson_t& spec, std::vector<SortKey>& out);

void SortDocuments(std::vector<SharedDoc>& docs, const std::vector<SortKey>& keys);

}  // namespace mongotest
