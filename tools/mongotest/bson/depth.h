// How deeply a document nests, measured without recursion, so that a document nested
// thousands of levels deep can be refused before anything recursive (libbson's
// bson_validate, the filter parser, the comparison of documents) walks it.
#pragma once

#include <cstddef>

#include <bson/bson.h>

namespace mongotest {

// The levels of nesting MongoDB accepts in a message's documents (its maxBSONDepth)...
constexpr std::size_t kMaxMessageDepth = 200;
// ...and in a stored document, as documented: "no more than 100 levels of nesting".
constexpr std::size_t kMaxStoredDepth = 100;

enum class EmptyLevels {
  kCount,  // every embedded document or array is a level (the message check)
  kSkip,   // empty ones are no level (the storage check)
};

// True when `doc` has more than `levels` levels; the document itself is the first, and
// each embedded document, array or code-with-scope scope inside it adds one. Reads the
// bytes with bounds-checked iterators only, so it is safe on bytes not yet validated;
// what is malformed is left to validation.
bool NestedDeeperThan(const bson_t& doc, std::size_t levels, EmptyLevels empty);

}  // namespace mongotest
