// Query filters, matched as MongoDB matches them.
//
//   Filter filter;
//   if (CommandError err = Filter::Parse(doc, filter)) return ErrorReply(err);
//   bool hit = filter.Matches(stored);
//
// Understood: equality on a field or dotted path (numbers by value, null also matching
// a missing field, an array field matching when any element matches), the comparison
// operators $eq $ne $gt $gte $lt $lte $in $nin $exists, and $and $or $nor over lists
// of filters; several keys in one document must all match. A parsed Filter refers to
// the filter document, which must outlive it.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include <bson/bson.h>

#include "tools/mongotest/error/command_error.h"

namespace mongotest {

class Filter {
 public:
  // Parses `doc`; fails with MongoDB's BadValue for what MongoDB refuses.
  static CommandError Parse(const bson_t& doc, Filter& out);

  bool Matches(const bson_t& doc) const;

  struct Node;  // one clause; defined in the implementation

  Filter();
  ~Filter();
  Filter(Filter&&) noexcept;
  Filter& operator=(Filter&&) noexcept;

 private:
  std::vector<std::unique_ptr<Node>> clauses_;  // all must match
};

}  // namespace mongotest
