// BSON comparison order, as MongoDB sorts and compares values: first by the canonical
// rank of the type (MinKey < null < numbers < strings < documents < arrays < binary <
// ObjectId < bool < date < timestamp < regex < ... < MaxKey), then within the rank.
// Numbers compare by value across int32, int64, double and decimal.
//
// The values are views into documents held elsewhere; nothing is copied.
#pragma once

#include <bson/bson.h>

namespace mongotest {

// The rank of a type in the comparison order; equal ranks compare by value.
int CanonicalRank(bson_type_t type);

// <0, 0 or >0 as `a` sorts before, with or after `b`.
int CompareValues(const bson_value_t& a, const bson_value_t& b);

// Documents compare element by element: type rank, then field name, then value; a
// document that is a prefix of the other sorts first.
int CompareDocuments(const bson_t& a, const bson_t& b);

}  // namespace mongotest
