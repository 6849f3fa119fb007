/*
 * Compares values, renders them as text and copies a type-erased object into an Opaque. Rendering
 * is mutually recursive: Append visits a value with Appender, whose overloads for samples and
 * lists go to AppendSample and AppendList, and these come back to Append for nested values. One
 * string, passed by reference, grows through the whole recursion.
 */
#include "x/kelvo/value.h"

#include <algorithm>
#include <ostream>
#include <stdexcept>

#include <fmt/format.h>

namespace kelvo {

Opaque Opaque::Copy(platform::reflect::ConstRef ref) {
  // An empty copy function marks a type that cannot be copied. The result keeps a pointer to
  // *ref.type, so that description must outlive it.
  if (!ref.type->copy) {
    throw std::invalid_argument(
        fmt::format("a value of type {} cannot be copied", ref.type->cpp_type->name()));
  }
  return Opaque(ref.type->copy(ref.ptr), *ref.type);
}

bool operator==(const Opaque& a, const Opaque& b) {
  // Types must match first, because equal receives both payloads as untyped pointers.
  if (*a.type_->cpp_type != *b.type_->cpp_type) return false;
  if (a.value_ == b.value_) return true;
  return a.type_->equal && a.type_->equal(a.value_.get(), b.value_.get());
}

// The variant compares kinds before contents, so int32 1 and int64 1 differ.
bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

namespace {

void Append(std::string& out, const Value& v);

void AppendSample(std::string& out, const M& m) {
  std::vector<const M::value_type*> entries;
  entries.reserve(m.size());
  for (const auto& entry : m) entries.push_back(&entry);
  // Hash map order is unspecified; sorting by the unique keys makes the text repeatable. Only
  // pointers move, so no entry is copied.
  std::sort(entries.begin(), entries.end(),
            [](const auto* a, const auto* b) { return a->first < b->first; });
  out += '{';
  for (const auto* entry : entries) {
    // No rendered value ends in '{', so this holds back the comma only before the first entry.
    if (out.back() != '{') out += ", ";
    out += fmt::format("\"{}\": ", entry->first);
    Append(out, entry->second);
  }
  out += '}';
}

template <class List>
void AppendList(std::string& out, std::string_view label, const List& items) {
  out += fmt::format("{}[", label);
  bool first = true;
  for (const auto& item : items) {
    if (!first) out += ", ";
    first = false;
    // Passing an M to Append would convert it to a temporary Value, copying the map.
    if constexpr (std::is_same_v<typename List::value_type, M>) {
      AppendSample(out, item);
    } else {
      Append(out, item);
    }
  }
  out += ']';
}

// Each kind needs its exact overload: without the int8 one, promotion would quietly print an int8
// as int32.
struct Appender {
  std::string& out;
  void operator()(std::nullptr_t) const { out += "null"; }
  void operator()(bool b) const { out += b ? "true" : "false"; }
  void operator()(std::int8_t i) const { out += fmt::format("int8({})", i); }
  void operator()(std::int16_t i) const { out += fmt::format("int16({})", i); }
  void operator()(std::int32_t i) const { out += fmt::format("int32({})", i); }
  void operator()(std::int64_t i) const { out += fmt::format("int64({})", i); }
  void operator()(std::uint8_t i) const { out += fmt::format("uint8({})", i); }
  void operator()(std::uint16_t i) const { out += fmt::format("uint16({})", i); }
  void operator()(std::uint32_t i) const { out += fmt::format("uint32({})", i); }
  void operator()(std::uint64_t i) const { out += fmt::format("uint64({})", i); }
  void operator()(float f) const { out += fmt::format("float({})", f); }
  void operator()(double d) const { out += fmt::format("double({})", d); }
  void operator()(const std::string& s) const { out += fmt::format("\"{}\"", s); }
  void operator()(const M& m) const { AppendSample(out, m); }
  void operator()(const SampleList& l) const { AppendList(out, "samples", l); }
  void operator()(const ValueList& l) const { AppendList(out, "values", l); }
  void operator()(const Opaque& o) const {
    out += fmt::format("opaque<{}>", o.type().cpp_type->name());
  }
};

void Append(std::string& out, const Value& v) { v.Visit(Appender{out}); }

}  // namespace

std::string DebugString(const Value& v) {
  std::string out;
  Append(out, v);
  return out;
}

void PrintTo(const Value& v, std::ostream* os) { *os << DebugString(v); }

void PrintTo(const M& m, std::ostream* os) {
  std::string out;
  AppendSample(out, m);
  *os << out;
}

}  // namespace kelvo
