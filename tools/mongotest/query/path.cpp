#include "tools/mongotest/query/path.h"

#include <charconv>
#include <string>

#include "tools/mongotest/bson/doc.h"

namespace mongotest {
namespace {

std::vector<std::string_view> SplitPath(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = path.find('.', start);
    parts.push_back(path.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool IsIndex(std::string_view part) {
  if (part.empty()) return false;
  for (char c : part) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

void Walk(const bson_t& doc, const std::vector<std::string_view>& parts, std::size_t index,
          PathValues& out);

// Continues the path at parts[index] from the value `value`.
void Descend(const bson_value_t& value, const std::vector<std::string_view>& parts,
             std::size_t index, PathValues& out) {
  if (index == parts.size()) {
    out.values.push_back(value);
    return;
  }
  DocView inner;
  if (value.value_type == BSON_TYPE_DOCUMENT) {
    if (inner.Init(value)) Walk(inner.get(), parts, index, out);
    return;
  }
  if (value.value_type != BSON_TYPE_ARRAY) {
    out.missing = true;  // a scalar has no fields
    return;
  }
  if (!inner.Init(value)) return;
  if (IsIndex(parts[index])) {
    bson_iter_t element;
    if (FindKey(inner.get(), parts[index], element)) {
      Descend(*bson_iter_value(&element), parts, index + 1, out);
    }
  }
  // The rest of the path applies to each element that is a document.
  bson_iter_t iter;
  if (!bson_iter_init(&iter, &inner.get())) return;
  while (bson_iter_next(&iter)) {
    if (BSON_ITER_HOLDS_DOCUMENT(&iter)) Descend(*bson_iter_value(&iter), parts, index, out);
  }
}

void Walk(const bson_t& doc, const std::vector<std::string_view>& parts, std::size_t index,
          PathValues& out) {
  bson_iter_t iter;
  if (!FindKey(doc, parts[index], iter)) {
    out.missing = true;
    return;
  }
  Descend(*bson_iter_value(&iter), parts, index + 1, out);
}

}  // namespace

PathValues ResolvePath(const bson_t& doc, std::string_view path) {
  PathValues out;
  Walk(doc, SplitPath(path), 0, out);
  // An array with no document elements yields nothing: the field is missing there.
  if (out.values.empty()) out.missing = true;
  return out;
}

}  // namespace mongotest
