// Dotted paths ("accounts.data.email") resolved as MongoDB resolves them: through
// embedded documents, and through arrays, where the rest of the path is applied to
// every element that is a document. A numeric component also indexes an array.
#pragma once

#include <string_view>
#include <vector>

#include <bson/bson.h>

namespace mongotest {

struct PathValues {
  // The values found at the end of the path, views into the document.
  std::vector<bson_value_t> values;
  // Some branch of the path ended before the last component: that field is missing.
  bool missing = false;
};

// The values at `path` in `doc`. `doc` must outlive the result.
PathValues ResolvePath(const bson_t& doc, std::string_view path);

}  // namespace mongotest
