// Deeply nested documents as raw bytes, for tests: built without libbson, whose own
// builders and validators recurse per level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace mongotest {

inline void PutLength(std::vector<uint8_t>& out, std::size_t at, std::size_t length) {
  for (int shift = 0; shift < 32; shift += 8) {
    out[at + static_cast<std::size_t>(shift / 8)] = static_cast<uint8_t>(length >> shift);
  }
}

// {"a": {"a": ... {"a": 1}}} with `levels` documents in all (1: {"a": 1}). With
// `arrays`, every inner level is an array [[...[1]]] under key "0" instead.
inline std::vector<uint8_t> NestedDocument(std::size_t levels, bool arrays = false) {
  // Each level: int32 length, type, key "a" or "0" with its NUL, the inner level, NUL.
  std::vector<uint8_t> out;
  out.reserve(levels * 8 + 16);
  std::vector<std::size_t> starts;
  const uint8_t key = arrays ? '0' : 'a';
  for (std::size_t level = 0; level < levels; ++level) {
    starts.push_back(out.size());
    out.insert(out.end(), {0, 0, 0, 0});
    if (level + 1 < levels) out.insert(out.end(), {static_cast<uint8_t>(arrays ? 4 : 3), key, 0});
  }
  out.insert(out.end(), {0x10, key, 0, 1, 0, 0, 0});  // the innermost value, int32 1
  for (std::size_t level = levels; level-- > 0;) {
    out.push_back(0);
    PutLength(out, starts[level], out.size() - starts[level]);
  }
  return out;
}

}  // namespace mongotest
