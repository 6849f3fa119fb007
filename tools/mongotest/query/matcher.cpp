/*
 * Turns a filter document into a tree of clauses and tests stored documents against it. Parsing
 * and matching are both recursive: ParseDocument adds one node per condition and comes back
 * through ParseLogical for each branch of a logical operator, and MatchesAll and MatchesNode walk
 * the same tree later. A list of clauses means that all must hold, both at the top and inside a
 * branch. Nodes keep views into the filter document instead of copies, while the values at a path
 * are looked up afresh for each document tested.
 */
#include "tools/mongotest/query/matcher.h"

#include <fmt/format.h>

#include "tools/mongotest/bson/doc.h"
#include "tools/mongotest/query/compare.h"
#include "tools/mongotest/query/path.h"

namespace mongotest {

enum class Op { kEq, kNe, kGt, kGte, kLt, kLte, kIn, kNin, kExists, kAnd, kOr, kNor };

// The operator decides which fields count: logical nodes use only `branches`, the others use
// `path` with `operand` or `set`. Copying a bson_value_t copies its pointers, not the text or
// document behind them.
struct Filter::Node {
  Op op = Op::kEq;
  std::string_view path;
  bson_value_t operand{};                                    // kEq .. kExists
  std::vector<bson_value_t> set;                             // kIn, kNin
  std::vector<std::vector<std::unique_ptr<Node>>> branches;  // kAnd, kOr, kNor
};

namespace {

using Clauses = std::vector<std::unique_ptr<Filter::Node>>;

CommandError BadValue(std::string message) {
  return CommandError(ErrorCode::kBadValue, std::move(message));
}

// Null and undefined have different ranks, so CompareValues does not treat them as equal; this
// puts them together where a missing field is concerned.
bool IsNullish(const bson_value_t& value) {
  return value.value_type == BSON_TYPE_NULL || value.value_type == BSON_TYPE_UNDEFINED;
}

// Calls `test` on every value at the path and on every element of an array found
// there: a path matches when any of them matches.
template <typename Test>
bool AnyCandidate(const PathValues& found, Test test) {
  for (const bson_value_t& value : found.values) {
    // The value itself is tried before its elements, so [1, 2] is found both by the operand [1, 2]
    // and by the operand 2. Elements are not opened further: 2 does not match [[2]].
    if (test(value)) return true;
    if (value.value_type != BSON_TYPE_ARRAY) continue;
    DocView array;
    if (!array.Init(value)) continue;
    bson_iter_t iter;
    if (!bson_iter_init(&iter, &array.get())) continue;
    while (bson_iter_next(&iter)) {
      if (test(*bson_iter_value(&iter))) return true;
    }
  }
  return false;
}

bool MatchesEquality(const PathValues& found, const bson_value_t& wanted) {
  if (IsNullish(wanted) && found.missing) return true;
  return AnyCandidate(found, [&](const bson_value_t& v) { return CompareValues(v, wanted) == 0; });
}

// $gt and friends compare only within one type rank, as MongoDB does.
bool MatchesRange(const PathValues& found, const bson_value_t& bound, Op op) {
  // $gte and $lte with null include equality, so they must match a missing field too, which has no
  // value for the test below to see.
  if (IsNullish(bound) && (op == Op::kGte || op == Op::kLte)) return MatchesEquality(found, bound);
  return AnyCandidate(found, [&](const bson_value_t& v) {
    // Without this check {$gt: 5} would match "abc", because strings rank above numbers.
    if (CanonicalRank(v.value_type) != CanonicalRank(bound.value_type)) return false;
    const int order = CompareValues(v, bound);
    switch (op) {
      case Op::kGt:
        return order > 0;
      case Op::kGte:
        return order >= 0;
      case Op::kLt:
        return order < 0;
      default:
        return order <= 0;
    }
  });
}

// Declared ahead because MatchesNode and MatchesAll call each other, once for each level of nested
// logical operators.
bool MatchesAll(const Clauses& clauses, const bson_t& doc);

bool MatchesNode(const Filter::Node& node, const bson_t& doc) {
  switch (node.op) {
    case Op::kAnd:
      for (const Clauses& branch : node.branches) {
        if (!MatchesAll(branch, doc)) return false;
      }
      return true;
    case Op::kOr:
    case Op::kNor: {
      bool any = false;
      for (const Clauses& branch : node.branches) {
        if (MatchesAll(branch, doc)) {
          any = true;
          break;
        }
      }
      return node.op == Op::kOr ? any : !any;
    }
    default:
      break;
  }
  // Logical nodes have returned by now; they have no path of their own, so the lookup is done only
  // for field conditions.
  const PathValues found = ResolvePath(doc, node.path);
  switch (node.op) {
    case Op::kEq:
      return MatchesEquality(found, node.operand);
    case Op::kNe:
      // Negates the whole search, not the test of one value: [1, 2] fails {$ne: 2} because one
      // element equals 2, and a missing field passes.
      return !MatchesEquality(found, node.operand);
    case Op::kIn:
    case Op::kNin: {
      bool any = false;
      for (const bson_value_t& wanted : node.set) {
        if (MatchesEquality(found, wanted)) {
          any = true;
          break;
        }
      }
      // With an empty list nothing is found, so $in matches no document and $nin matches all of
      // them.
      return node.op == Op::kIn ? any : !any;
    }
    case Op::kExists: {
      const bool wanted = node.operand.value_type == BSON_TYPE_BOOL ? node.operand.value.v_bool
                                                                    : !IsNullish(node.operand);
      // The field is present when `values` is not empty. If it is absent and `wanted` is false,
      // true != false gives a match.
      return found.values.empty() != wanted;
    }
    default:
      return MatchesRange(found, node.operand, node.op);
  }
}

// No clauses means true, so the filter {} matches every document, and so does an empty branch.
bool MatchesAll(const Clauses& clauses, const bson_t& doc) {
  for (const auto& clause : clauses) {
    if (!MatchesNode(*clause, doc)) return false;
  }
  return true;
}

CommandError ParseDocument(const bson_t& doc, Clauses& out);

CommandError ParseLogical(std::string_view name, const bson_value_t& value, Clauses& out) {
  DocView list;
  if (value.value_type != BSON_TYPE_ARRAY || !list.Init(value) ||
      bson_count_keys(&list.get()) == 0) {
    return BadValue("$and/$or/$nor must be a nonempty array");
  }
  auto node = std::make_unique<Filter::Node>();
  // The caller has already limited the name to the three logical operators, so the last case can
  // only be $nor.
  node->op = name == "$and" ? Op::kAnd : (name == "$or" ? Op::kOr : Op::kNor);
  bson_iter_t iter;
  bson_iter_init(&iter, &list.get());
  while (bson_iter_next(&iter)) {
    DocView branch;
    if (!BSON_ITER_HOLDS_DOCUMENT(&iter) || !branch.Init(*bson_iter_value(&iter))) {
      return BadValue(fmt::format("{} argument's entries must be objects", name));
    }
    // The new branch is filled in place. Nested operators add to nodes of their own, so this
    // reference stays valid during the recursion.
    if (CommandError err = ParseDocument(branch.get(), node->branches.emplace_back())) return err;
  }
  out.push_back(std::move(node));
  return {};
}

// {path: {$op: operand, ...}}: every key must be an operator.
CommandError ParseOperators(std::string_view path, const bson_t& ops, Clauses& out) {
  bson_iter_t iter;
  bson_iter_init(&iter, &ops);
  while (bson_iter_next(&iter)) {
    const std::string_view name = IterKey(iter);
    // Each operator becomes a clause of its own on the same path. For {$gt: 1, $lt: 5} the array
    // [0, 9] matches, as 9 satisfies the first and 0 the second.
    auto node = std::make_unique<Filter::Node>();
    node->path = path;
    node->operand = *bson_iter_value(&iter);
    if (name == "$eq")
      node->op = Op::kEq;
    else if (name == "$ne")
      node->op = Op::kNe;
    else if (name == "$gt")
      node->op = Op::kGt;
    else if (name == "$gte")
      node->op = Op::kGte;
    else if (name == "$lt")
      node->op = Op::kLt;
    else if (name == "$lte")
      node->op = Op::kLte;
    else if (name == "$exists")
      node->op = Op::kExists;
    else if (name == "$in" || name == "$nin") {
      node->op = name == "$in" ? Op::kIn : Op::kNin;
      DocView list;
      if (!BSON_ITER_HOLDS_ARRAY(&iter) || !list.Init(node->operand)) {
        return BadValue(fmt::format("{} needs an array", name));
      }
      bson_iter_t element;
      bson_iter_init(&element, &list.get());
      while (bson_iter_next(&element)) node->set.push_back(*bson_iter_value(&element));
    } else {
      return BadValue(fmt::format("unknown operator: {}", name));
    }
    out.push_back(std::move(node));
  }
  return {};
}

CommandError ParseDocument(const bson_t& doc, Clauses& out) {
  bson_iter_t iter;
  if (!bson_iter_init(&iter, &doc)) return BadValue("malformed filter");
  while (bson_iter_next(&iter)) {
    const std::string_view key = IterKey(iter);
    const bson_value_t& value = *bson_iter_value(&iter);
    if (!key.empty() && key[0] == '$') {
      if (key == "$and" || key == "$or" || key == "$nor") {
        if (CommandError err = ParseLogical(key, value, out)) return err;
        continue;
      }
      // Accepted and dropped without adding a clause, inside logical branches as well, since they
      // are parsed here too.
      if (key == "$comment") continue;
      return BadValue(fmt::format("unknown top level operator: {}", key));
    }
    DocView inner;
    if (value.value_type == BSON_TYPE_DOCUMENT && inner.Init(value)) {
      const std::string_view first = FirstKey(inner.get());
      // The first key decides how an embedded document is read: {$gt: 1} is a set of operators,
      // while {b: 1} and {} are values to be equal to. Once the first key is an operator, a plain
      // key after it is refused.
      if (!first.empty() && first[0] == '$') {
        if (CommandError err = ParseOperators(key, inner.get(), out)) return err;
        continue;
      }
    }
    auto node = std::make_unique<Filter::Node>();
    node->op = Op::kEq;
    node->path = key;
    node->operand = value;
    out.push_back(std::move(node));
  }
  return {};
}

}  // namespace

// These are defaulted here and not in the header because destroying a unique_ptr to Node needs the
// full definition of Node.
Filter::Filter() = default;
Filter::~Filter() = default;
Filter::Filter(Filter&&) noexcept = default;
Filter& Filter::operator=(Filter&&) noexcept = default;

CommandError Filter::Parse(const bson_t& doc, Filter& out) {
  // Clearing first lets a Filter be parsed into again. On an error the clauses read before it stay
  // in `out`, so use it only after a successful parse.
  out.clauses_.clear();
  return ParseDocument(doc, out.clauses_);
}

bool Filter::Matches(const bson_t& doc) const { return MatchesAll(clauses_, doc); }

}  // namespace mongotest
