// Documents from extended JSON text, for tests.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "tools/mongotest/bson/doc.h"

namespace mongotest {

inline BsonPtr Json(std::string_view text) {
  bson_error_t error;
  BsonPtr doc(bson_new_from_json(reinterpret_cast<const uint8_t*>(text.data()),
                                 static_cast<ssize_t>(text.size()), &error));
  if (!doc) throw std::invalid_argument(std::string("bad JSON in test: ") + error.message);
  return doc;
}

// The value under "v" of a document {"v": ...}; a view into `holder`.
inline bson_value_t ValueOf(const bson_t& holder) {
  bson_iter_t iter;
  if (!FindKey(holder, "v", iter)) throw std::invalid_argument("no v");
  return *bson_iter_value(&iter);
}

}  // namespace mongotest
