#include "tools/mongotest/bson/depth.h"

#include <vector>

namespace mongotest {
namespace {

// libbson declares bson_iter_t 128-byte aligned, an alignment that a vector of them
// would not honour; a wrapper's own alignas is honoured.
struct alignas(alignof(bson_iter_t)) Frame {
  bson_iter_t iter;
};

// The iterator over the inner level that `at` stands on; false when `at` holds no
// inner level or its bytes are malformed.
bool Descend(const bson_iter_t& at, bson_iter_t& inner) {
  if (BSON_ITER_HOLDS_DOCUMENT(&at) || BSON_ITER_HOLDS_ARRAY(&at)) {
    return bson_iter_recurse(&at, &inner);
  }
  if (BSON_ITER_HOLDS_CODEWSCOPE(&at)) {
    uint32_t code_length = 0;
    uint32_t scope_length = 0;
    const uint8_t* scope_data = nullptr;
    bson_iter_codewscope(&at, &code_length, &scope_length, &scope_data);
    bson_t scope;
    // The iterator keeps pointers to the bytes, not to `scope`.
    return scope_data != nullptr && bson_init_static(&scope, scope_data, scope_length) &&
           bson_iter_init(&inner, &scope);
  }
  return false;
}

}  // namespace

bool NestedDeeperThan(const bson_t& doc, std::size_t levels, EmptyLevels empty) {
  std::vector<Frame> frames(1);
  if (!bson_iter_init(&frames.back().iter, &doc)) return false;
  if (levels == 0) return true;
  while (!frames.empty()) {
    if (!bson_iter_next(&frames.back().iter)) {
      frames.pop_back();
      continue;
    }
    Frame inner;
    if (!Descend(frames.back().iter, inner.iter)) continue;
    if (empty == EmptyLevels::kSkip) {
      bson_iter_t probe = inner.iter;
      if (!bson_iter_next(&probe)) continue;
    }
    if (frames.size() == levels) return true;
    frames.push_back(inner);
  }
  return false;
}

}  // namespace mongotest
